#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Watches one blocking call at a time from a thread of its own: a call still running when its
// bound has passed gets `expired` (which may ask it to stop), and one still running `grace` after
// that gets `stuck`, the last word for a call nothing can end. `expired` runs on a thread of its
// own, as asking a call to stop may itself wait (a cancel request to a server that answers
// nothing): the last word comes on time all the same. Neither runs on the watched thread, which
// is blocked.
class Watchdog {
public:
    using Duration = std::chrono::milliseconds;

    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // A watched call: from its making until its end. Only one at a time. Its end waits for an
    // `expired` that is still running, so that nothing it uses goes away under it; until both
    // have ended, the last word may still come.
    class Watch {
    public:
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        // Whether `expired` ran while the call went on.
        bool expired() const;

    private:
        friend class Watchdog;
        explicit Watch(Watchdog& dog) : dog_(dog) {}
        Watchdog& dog_;
    };

    // Watches until the returned Watch ends. A zero bound watches nothing.
    [[nodiscard]] Watch watch(Duration bound, std::function<void()> expired, Duration grace,
                              std::function<void()> stuck);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool quit_ = false;
    bool watching_ = false;
    // The watched call has returned: nothing more is started for it.
    bool returned_ = false;
    bool expiredRan_ = false;
    // Counts the watches, so that the thread never applies one watch's deadline to the next.
    unsigned long long generation_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    Duration grace_{};
    std::function<void()> expired_;
    std::function<void()> stuck_;
    std::thread expiring_;
    // Last: it starts once everything it reads is made, and is joined before anything goes.
    std::thread thread_;
};
