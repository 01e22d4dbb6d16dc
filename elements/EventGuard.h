#pragma once

#include <functional>

// Where an event enters the program's own code. The guard runs the handler and deals with any
// error that leaves it, so no exception ever crosses the event loop. Whoever handles events does
// not know how errors are shown: the program's shell implements the guard.
class EventGuard {
public:
    virtual ~EventGuard() = default;
    virtual void run(const std::function<void()>& handler) noexcept = 0;
};
