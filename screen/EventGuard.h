#pragma once

#include <functional>

// Where an event enters the station's own code. The guard runs the handler and deals with any
// error that leaves it, so no exception ever crosses the event loop. The screen does not know
// how errors are shown.
class EventGuard {
public:
    virtual ~EventGuard() = default;
    virtual void run(const std::function<void()>& handler) noexcept = 0;
};
