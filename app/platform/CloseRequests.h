#pragma once

#include <functional>
#include <memory>

// Lets an installer close every running station the way Alt+F4 does (exit 0, no restart by the
// station itself), so that an upgrade or a removal never meets a program in use. On Windows the
// installer's Restart Manager asks with its end-session messages and starts the new version
// afterwards (the station registers for that); for sites where Restart Manager is turned off, an
// administrator's `NembrinScale --close-running` sets a named event of the machine that stations
// of every session wait for. Elsewhere the package manager's service restart does this job, and
// there is nothing to wait for.
class CloseRequests {
public:
    // Calls `close` in the GUI thread when a request comes, for as long as this object lives.
    explicit CloseRequests(std::function<void()> close);
    ~CloseRequests();
    CloseRequests(const CloseRequests&) = delete;
    CloseRequests& operator=(const CloseRequests&) = delete;

    struct Listener;

private:
    std::unique_ptr<Listener> listener_;
};

// `--close-running [SECONDS]`: asks every running station to close and waits until none runs,
// at most `seconds`. Returns 0 when none runs any more, 1 when some still do (each is named on
// standard error), 2 when the request cannot be made (not an administrator).
int closeRunningStations(int seconds);
