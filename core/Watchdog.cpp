#include "core/Watchdog.h"

#include <algorithm>

Watchdog::Watchdog() : thread_([this] { run(); }) {}

Watchdog::~Watchdog()
{
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

Watchdog::Watch Watchdog::watch(Duration bound, std::function<void()> expired, Duration grace,
                                std::function<void()> stuck)
{
    {
        const std::lock_guard lock(mutex_);
        watching_ = bound.count() > 0;
        returned_ = false;
        expiredRan_ = false;
        ++generation_;
        deadline_ = std::chrono::steady_clock::now() + bound;
        grace_ = grace;
        expired_ = std::move(expired);
        stuck_ = std::move(stuck);
    }
    changed_.notify_all();
    return Watch(*this);
}

Watchdog::Watch::~Watch()
{
    std::thread expiring;
    {
        const std::lock_guard lock(dog_.mutex_);
        dog_.returned_ = true;
        expiring = std::move(dog_.expiring_);
    }
    if (expiring.joinable())
        expiring.join();
    {
        const std::lock_guard lock(dog_.mutex_);
        dog_.watching_ = false;
        dog_.expired_ = nullptr;
        dog_.stuck_ = nullptr;
    }
    dog_.changed_.notify_all();
}

bool Watchdog::Watch::expired() const
{
    const std::lock_guard lock(dog_.mutex_);
    return dog_.expiredRan_;
}

void Watchdog::run()
{
    // The times are kept by short sleeps rather than timed waits on the condition: with
    // MinGW's threads under wine a timed wait was seen to return at once again and again, and
    // the watchdog then spun and starved the watched thread of the lock.
    constexpr auto kTick = std::chrono::milliseconds(20);
    std::unique_lock lock(mutex_);
    // The watch last taken up. A watch is taken up once: once its call has returned, the watch
    // stays on until the Watch's end clears it, and taking it up again would find it done at
    // once, again and again, without ever letting go of the lock that end needs.
    decltype(generation_) taken = 0; // none yet: the first watch is 1
    for (;;) {
        changed_.wait(lock, [&] { return quit_ || (watching_ && generation_ != taken); });
        if (quit_)
            return;
        const auto generation = taken = generation_;
        const auto deadline = deadline_;
        const auto over = [&] { return quit_ || !watching_ || generation_ != generation; };
        const auto sleepUntil = [&](std::chrono::steady_clock::time_point until, const auto& done) {
            while (!done() && std::chrono::steady_clock::now() < until) {
                lock.unlock();
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    kTick, until - std::chrono::steady_clock::now()));
                lock.lock();
            }
            return done();
        };
        if (sleepUntil(deadline, [&] { return over() || returned_; }))
            continue;
        // The bound has passed with the call still running.
        expiredRan_ = true;
        if (expired_)
            expiring_ = std::thread(expired_);
        if (sleepUntil(deadline + grace_, over))
            continue;
        auto stuck = stuck_;
        lock.unlock();
        if (stuck)
            stuck();
        lock.lock();
        // Nothing more to do for this call: wait for its end (never, when `stuck` ended the process).
        changed_.wait(lock, over);
    }
}
