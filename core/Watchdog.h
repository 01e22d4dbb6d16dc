#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Watches one blocking call at a time from a thread of its own: a call still running when its
// bound has passed gets `expired` (which may ask it to stop), and one still running `grace` after
// that gets `stuck`, the last word for a call nothing can end. Both run on the watchdog's thread,
// never on the watched one, which is blocked.
class Watchdog {
public:
    using Duration = std::chrono::milliseconds;

    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // A watched call: from its making until its end. Only one at a time.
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
    // Counts the watches, so that the thread never applies one watch's deadline to the next.
    unsigned long long generation_ = 0;
    bool expiredRan_ = false;
    std::chrono::steady_clock::time_point deadline_;
    Duration grace_{};
    std::function<void()> expired_;
    std::function<void()> stuck_;
    // Last: it starts once everything it reads is made, and is joined before anything goes.
    std::thread thread_;
};
