#pragma once

#include "data/FDConnection.h"

#include <chrono>
#include <atomic>
#include <functional>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace testsupport {

// Another session of the test database, as an administrator's would be, holding the logo table
// in ACCESS EXCLUSIVE mode (a LOAD, a REORG, an open transaction) until it is released.
class TableLock {
public:
    TableLock();
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    // How many sessions wait for a lock now, as the server counts them. Any thread.
    int waiting();
    // Ends the transaction and with it the lock; again does nothing. Any thread.
    void release();

private:
    void run(const QString& sql);

    FDConnection connection_;
    bool held_ = false;
};

// The test database server stopped as a whole, every process of it (SIGSTOP): its sockets stay
// open, it accepts connections and reads requests, but answers nothing until it is resumed.
// POSIX only; the server runs on the same machine.
class StoppedServer {
public:
    StoppedServer();
    ~StoppedServer();
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;

    // Lets every process run on; again does nothing. Any thread.
    void resume();

private:
    std::vector<pid_t> pids_;
};

// Runs `action` on a thread of its own once `after` has passed, unless it ends first: a fault the
// station fails to bound then ends in a failed test, not in a run that waits for ever.
class Deadline {
public:
    Deadline(std::chrono::seconds after, std::function<void()> action);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    bool passed() const { return passed_; }

private:
    std::atomic<bool> passed_ = false;
    std::jthread thread_;
};

} // namespace testsupport
