#pragma once

#include "app/relaunch/ProcessStart.h"

#include <QString>
#include <memory>

// Starts a new copy of this program the way this one was started (the same executable, arguments,
// folder and environment) and tells the service manager that started the chain that the copy
// carries on. The error restart and the crash handler both start their copies through it.
// Everything a start needs is prepared when it is made, so that start() allocates nothing and
// takes no lock: a crash handler may call it whatever state the heap is in.
class Relaunch {
public:
    explicit Relaunch(const ProcessStart& start);
    ~Relaunch();
    Relaunch(const Relaunch&) = delete;
    Relaunch& operator=(const Relaunch&) = delete;

    // Starts the copy, with `entry` ("NAME=value") in place of this process's own variable of
    // that name, or the environment as it is for none, and hands the service manager over to it.
    // Returns 0, or the system's error number when the copy could not be started (the last error
    // on Windows). Async-signal-safe.
    int start(const char* entry = nullptr) noexcept;

    // The program it starts, for messages.
    const QString& program() const { return program_; }

private:
    struct Prepared;

    QString program_;
    ServiceNotify serviceManager_;
    std::unique_ptr<Prepared> prepared_;
};
