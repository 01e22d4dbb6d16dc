#pragma once

#include "app/kiosk/NotifyListener.h"
#include "app/relaunch/ServiceNotify.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The kiosk unit's main process. A login session (PAMName=) puts whatever the unit starts into
// the session's scope, where systemd takes notifications from the main process only; the
// station's copies are children of the compositor, or orphans of a crashed copy. So this
// process runs the compositor with the station as its client and stands for them to systemd:
// - it takes the station's notifications (every copy's, through $NOTIFY_SOCKET) and tells
//   systemd it is ready when the station's first frame is painted; a message from any other
//   process of the account is dropped, and MAINPID= must name a process of the kiosk;
// - it adopts the copies a crashed copy leaves behind (a subreaper), and knows from MAINPID=
//   which copy runs now;
// - on SIGTERM it ends that copy (the compositor then ends by itself, as when its client is
//   gone) and only then itself;
// - when the compositor ends without the station having said it stops (killed, given up after
//   its crashes, the compositor's own failure), or after a hang-up of the terminal (SIGHUP), it
//   ends with 1, so that the unit's Restart= brings the screen back.
class KioskSupervisor {
public:
    // `compositor`: the compositor's command line, its last words starting the station.
    KioskSupervisor(std::vector<std::string> compositor, const ServiceNotify& serviceManager);

    // Runs until the compositor and every copy have ended; the process's exit code.
    int run();

private:
    using Clock = std::chrono::steady_clock;
    // How far ending what did not end by itself has gone.
    enum class Escalation { None, Asked, StationKilled, GaveUp };

    // Reaps every ended child; false once none of its own is left.
    bool reap();
    // Whether a child runs that this program started or adopted (not one it inherited).
    bool ownChildrenLeft() const;
    bool stationAlive() const;
    // systemctl stop (SIGTERM), or SIGINT, SIGHUP.
    void stop();
    void endStation();
    void take(const NotifyListener::Message& message);
    // Whether a process is the compositor, descends from it, or is a copy this process adopted.
    bool ofTheKiosk(pid_t pid) const;
    // Drops a message that did not come from the station, and says so in the journal.
    void drop(const char* what, pid_t pid);
    void escalate();

    std::vector<std::string> compositor_;
    const ServiceNotify& serviceManager_;
    // The children this process had when it started: not its own, and never waited for.
    std::vector<pid_t> inherited_;
    pid_t compositorPid_ = 0;
    std::optional<int> compositorStatus_;
    // The copy that runs now, as its MAINPID= said; 0 before the first says anything.
    pid_t station_ = 0;
    bool ready_ = false;
    bool stationStops_ = false;
    bool stopRequested_ = false;
    bool hungUp_ = false;
    long dropped_ = 0;
    Escalation escalation_ = Escalation::None;
    Clock::time_point escalateAt_;
};
