/*
 * Keeps the times of recent crashes or errors in an environment variable and derives from them how
 * long a restarted copy waits. A copy parses the chain with fromEnvironment, add appends the new
 * failure, and format writes the entry for the next copy. Times stay oldest first, which add
 * relies on to discard the oldest and remainingDelay to find the last.
 */
#include "app/crash/CrashHistory.h"

#include "core/NumberText.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <time.h>
#endif

CrashHistory CrashHistory::fromEnvironment(long long now, const char* variable)
{
    CrashHistory history;
    history.variable_ = variable;
    const char* text = std::getenv(variable);
    while (text && *text) {
        char* end = nullptr;
        const long long time = std::strtoll(text, &end, 10);
        // No number could be read: the rest of the text is ignored, and the times before it still
        // count.
        if (end == text)
            break;
        // Anything from the future is from another boot: it does not count.
        if (time <= now && history.count_ < kMostCrashes)
            history.times_[size_t(history.count_++)] = time;
        text = *end == ',' ? end + 1 : end;
    }
    history.dropOlderThan(now);
    return history;
}

long long CrashHistory::now()
{
#if defined(Q_OS_WIN)
    // Milliseconds, counting while the machine sleeps too.
    return (long long)GetTickCount64() * 1'000'000;
#else
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return (long long)ts.tv_sec * kSecond + ts.tv_nsec;
#endif
}

void CrashHistory::dropOlderThan(long long now)
{
    int kept = 0;
    // Compacts in place: kept is never ahead of i, so no unread time is overwritten. A time
    // exactly kWindow old is dropped.
    for (int i = 0; i < count_; ++i)
        if (now - times_[size_t(i)] < kWindow)
            times_[size_t(kept++)] = times_[size_t(i)];
    count_ = kept;
}

void CrashHistory::add(long long now)
{
    dropOlderThan(now);
    if (count_ == kMostCrashes) {
        // Full: the oldest goes, and the chain stays exhausted.
        std::rotate(times_.begin(), times_.begin() + 1, times_.end());
        --count_;
    }
    times_[size_t(count_++)] = now;
}

long long CrashHistory::delay() const
{
    if (count_ == 0)
        return 0;
    // One failure gives 1 s, three give 4 s and five give 16 s. The limit of 30 keeps the shifted
    // value within long long.
    return std::min(kLongestDelay, kSecond << std::min(count_ - 1, 30));
}

long long CrashHistory::remainingDelay(long long now) const
{
    if (count_ == 0)
        return 0;
    // With three failures, the last 1.5 s ago, 2.5 s remain.
    return std::clamp(times_[size_t(count_ - 1)] + delay() - now, 0LL, delay());
}

bool CrashHistory::format(char* out, std::size_t size) const
{
    std::size_t at = 0;
    const auto put = [&](const char* s) {
        const std::size_t n = std::strlen(s);
        // Refusing equality leaves room for the terminating zero.
        if (at + n >= size)
            return false;
        std::memcpy(out + at, s, n);
        at += n;
        return true;
    };
    bool ok = put(variable_) && put("=");
    for (int i = 0; ok && i < count_; ++i) {
        char digits[24];
        formatUnsigned(digits, sizeof digits, (unsigned long long)times_[size_t(i)]);
        ok = (i == 0 || put(",")) && put(digits);
    }
    if (!ok)
        return false;
    out[at] = 0;
    return true;
}

void waitAfterCrashes()
{
    const long long now = CrashHistory::now();
    const long long wait = std::max(CrashHistory::fromEnvironment(now).remainingDelay(now),
                                    CrashHistory::fromEnvironment(now, CrashHistory::kErrorVariable).remainingDelay(now));
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
}
