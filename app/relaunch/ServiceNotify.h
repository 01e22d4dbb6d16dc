#pragma once

#include <sys/types.h>

// Tells the service manager that started the station (systemd's notify protocol, a datagram to
// $NOTIFY_SOCKET) when the station is up, and which process carries on after the station started
// its own new copy, so that a unit of Type=notify follows the station across its own restarts:
// the unit ends cleanly when the last copy ends with 0, and is seen to fail when a copy is killed
// or stops restarting. Without such a manager (and on Windows) it sends nothing.
class ServiceNotify {
public:
    // Reads $NOTIFY_SOCKET; the variable stays set, so that each new copy finds it too.
    static ServiceNotify fromEnvironment();

    // READY=1, with this process as the unit's main process.
    void ready() const noexcept;
    // MAINPID=<pid>: the new copy is the main process from now on, before this one ends.
    // Async-signal-safe: the crash handler calls it.
    void handOver(pid_t pid) const noexcept;
    // STOPPING=1: the station ends on purpose (Shutdown, the window closed) and no copy follows,
    // so that whoever supervises it tells this end from a copy that was killed.
    void stopping() const noexcept;

    bool active() const noexcept { return addressLength_ > 0; }

private:
    void send(const char* message, unsigned long length) const noexcept;

    // A sockaddr_un, kept as bytes so that this header needs no socket headers.
    alignas(8) char address_[112] = {};
    unsigned addressLength_ = 0;
};
