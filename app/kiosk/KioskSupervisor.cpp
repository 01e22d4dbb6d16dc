#include "app/kiosk/KioskSupervisor.h"

#include "core/StationError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// How long the station has to close after SIGTERM before it is killed; then the compositor's
// time to end by itself before it is killed too. Both well inside systemd's stop time-out.
constexpr auto stationCloseTime = 10s;
constexpr auto compositorEndTime = 5s;

void say(const char* text)
{
    std::fprintf(stderr, "NembrinScale-kiosk: %s\n", text);
}

// The signals the supervisor takes in its loop instead of by handlers.
class SignalQueue {
public:
    SignalQueue()
    {
        sigemptyset(&set_);
        for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
            sigaddset(&set_, s);
        if (sigprocmask(SIG_BLOCK, &set_, &previous_) != 0 || (fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK)) < 0)
            throw StationError(QStringLiteral("cannot take signals: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    ~SignalQueue()
    {
        close(fd_);
        sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalQueue(const SignalQueue&) = delete;
    SignalQueue& operator=(const SignalQueue&) = delete;

    int fd() const { return fd_; }
    const sigset_t& previousMask() const { return previous_; }
    // The next pending signal, or 0.
    int next()
    {
        signalfd_siginfo info;
        return read(fd_, &info, sizeof info) == ssize_t(sizeof info) ? int(info.ssi_signo) : 0;
    }

private:
    sigset_t set_;
    sigset_t previous_;
    int fd_ = -1;
};

pid_t startCompositor(const std::vector<std::string>& command, const std::string& notifySocket, const sigset_t& mask)
{
    std::vector<char*> argv;
    for (const auto& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw StationError(QStringLiteral("cannot start the compositor: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        setenv("NOTIFY_SOCKET", notifySocket.c_str(), 1);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "NembrinScale-kiosk: cannot start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

// The parent of a process, or 0 when it is gone (or its record cannot be read).
pid_t parentOf(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return 0;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    // "pid (name) state ppid …": the name may hold anything, so the fields count from its last ")".
    const char* end = read ? std::strrchr(line, ')') : nullptr;
    long parent = 0;
    char state = 0;
    return end && std::sscanf(end + 1, " %c %ld", &state, &parent) == 2 ? pid_t(parent) : 0;
}

// Whether `pid` is `ancestor` or descends from it.
bool descendsFrom(pid_t pid, pid_t ancestor)
{
    // Deep enough for any chain of copies; a bound all the same, against a loop of stale records.
    for (int depth = 0; pid > 1 && depth < 64; ++depth, pid = parentOf(pid))
        if (pid == ancestor)
            return true;
    return false;
}

// What the compositor's wait status says, for the journal.
std::string describe(int status)
{
    char text[64];
    if (WIFSIGNALED(status))
        std::snprintf(text, sizeof text, "killed by signal %d", WTERMSIG(status));
    else
        std::snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
    return text;
}

// The compositor's children, its clients: the station before it has said anything.
std::vector<pid_t> childrenOf(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::vector<pid_t> children;
    if (FILE* file = std::fopen(path.c_str(), "re")) {
        long child = 0;
        while (std::fscanf(file, "%ld", &child) == 1)
            children.push_back(pid_t(child));
        std::fclose(file);
    }
    return children;
}

} // namespace

KioskSupervisor::KioskSupervisor(std::vector<std::string> compositor, const ServiceNotify& serviceManager)
    : compositor_(std::move(compositor)), serviceManager_(serviceManager)
{
}

int KioskSupervisor::run()
{
    // A copy the station starts after a crash outlives its parent: it becomes a child of this
    // process rather than of PID 1, so it is reaped here and never escapes the stop.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Children from before this program ran are not its own: with PAMName= systemd forks the
    // process that holds the login session open, (sd-pam), off the unit's main process, and it
    // ends only after that process does. Waiting for it would hold every stop and every restart
    // until the stop's escalation ran out.
    inherited_ = childrenOf(getpid());
    SignalQueue signalQueue;
    NotifyListener listener;
    compositorPid_ = startCompositor(compositor_, listener.path(), signalQueue.previousMask());

    for (;;) {
        const bool childrenLeft = reap();
        if (compositorStatus_ && (!childrenLeft || escalation_ == Escalation::GaveUp))
            break;
        // The compositor is gone while a copy still runs (the compositor failed): that copy has
        // nothing left to show on, so it ends too.
        if (compositorStatus_ && escalation_ == Escalation::None)
            endStation();

        int timeout = -1;
        if (escalation_ != Escalation::None)
            timeout = int(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(escalateAt_ - Clock::now()).count()));
        pollfd waiting[2] = {{signalQueue.fd(), POLLIN, 0}, {listener.fd(), POLLIN, 0}};
        if (poll(waiting, 2, timeout) < 0 && errno != EINTR)
            throw StationError(QStringLiteral("cannot wait: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));

        while (const int s = signalQueue.next()) {
            // A hang-up of the terminal is no stop of the unit (another program took the
            // terminal, or it was reset): the station closes, but the unit fails and comes back.
            hungUp_ = hungUp_ || s == SIGHUP;
            if (s != SIGCHLD)
                stop();
        }
        while (const auto message = listener.receive())
            take(*message);
        if (escalation_ != Escalation::None && Clock::now() >= escalateAt_)
            escalate();
    }

    if (hungUp_) {
        say("the terminal hung up: the station was closed, and the unit fails so that it comes back");
        return 1;
    }
    if (stopRequested_ || stationStops_)
        return 0;
    const std::string text = "the station ended without being stopped (the compositor: " + describe(*compositorStatus_) + ")";
    say(text.c_str());
    return 1;
}

bool KioskSupervisor::reap()
{
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            return pid == 0 && ownChildrenLeft();
        if (pid == compositorPid_)
            compositorStatus_ = status;
        if (pid == station_)
            station_ = 0;
    }
}

bool KioskSupervisor::ownChildrenLeft() const
{
    const std::vector<pid_t> children = childrenOf(getpid());
    return std::any_of(children.begin(), children.end(), [this](pid_t child) {
        return std::find(inherited_.begin(), inherited_.end(), child) == inherited_.end();
    });
}

bool KioskSupervisor::stationAlive() const
{
    return station_ > 0 && kill(station_, 0) == 0;
}

void KioskSupervisor::stop()
{
    if (stopRequested_)
        return;
    stopRequested_ = true;
    if (escalation_ == Escalation::None)
        endStation();
}

void KioskSupervisor::endStation()
{
    // The station closes, and the compositor follows once its last client is gone: a SIGTERM to
    // the compositor itself ends it with an assertion. Before the station has said anything (a
    // start that timed out) its clients are the compositor's children; only a compositor without
    // any is asked itself.
    if (stationAlive()) {
        kill(station_, SIGTERM);
    } else if (!compositorStatus_) {
        const std::vector<pid_t> clients = childrenOf(compositorPid_);
        for (const pid_t client : clients)
            kill(client, SIGTERM);
        if (clients.empty())
            kill(compositorPid_, SIGTERM);
    }
    escalation_ = Escalation::Asked;
    escalateAt_ = Clock::now() + stationCloseTime;
}

bool KioskSupervisor::ofTheKiosk(pid_t pid) const
{
    // Up the process's ancestry: the compositor, or a child of this process that it did not
    // inherit (a copy a crashed copy left behind, adopted here), and every descendant of either.
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (pid == compositorPid_)
            return true;
        const pid_t parent = parentOf(pid);
        if (parent == getpid())
            return std::find(inherited_.begin(), inherited_.end(), pid) == inherited_.end();
        pid = parent;
    }
    return false;
}

void KioskSupervisor::drop(const char* what, pid_t pid)
{
    ++dropped_;
    char text[160];
    std::snprintf(text, sizeof text, "dropped %s from process %ld, which is not the station's (%ld dropped so far)", what,
                  long(pid), dropped_);
    say(text);
}

void KioskSupervisor::take(const NotifyListener::Message& message)
{
    // Only the kiosk's own processes speak for the station: any other process of the account can
    // reach the socket. The current copy may have ended by the time its last words are read, so
    // it is known by its id as well.
    const bool fromStation = station_ > 0 && message.sender == station_;
    if (!fromStation && !ofTheKiosk(message.sender))
        return drop("a notification", message.sender);
    if (message.mainPid > 0) {
        if (ofTheKiosk(message.mainPid))
            station_ = message.mainPid;
        else
            drop("a MAINPID naming no process of the kiosk", message.sender);
    }
    // The screen is up, or the station ends on purpose: the current copy's own word (or that of
    // a process it started, as a launcher's shell), nobody else's.
    const bool ofStation = station_ > 0 && (message.sender == station_ || descendsFrom(message.sender, station_));
    if ((message.ready || message.stopping) && !ofStation)
        return drop("READY=1 or STOPPING=1", message.sender);
    if (message.ready && !ready_) {
        ready_ = true;
        serviceManager_.ready();
    }
    if (message.stopping && !stationStops_) {
        stationStops_ = true;
        serviceManager_.stopping();
    }
}

void KioskSupervisor::escalate()
{
    // Whatever did not end when asked is killed: first the station, then the compositor.
    escalateAt_ = Clock::now() + compositorEndTime;
    if (escalation_ == Escalation::Asked) {
        if (stationAlive())
            kill(station_, SIGKILL);
        escalation_ = Escalation::StationKilled;
    } else if (!compositorStatus_) {
        kill(compositorPid_, SIGKILL);
    } else {
        // Copies nobody was told about (a lost message) are left to the session's end.
        say("copies of the station that were not told about are left running");
        escalation_ = Escalation::GaveUp;
    }
}
