#pragma once

#include <array>
#include <cstddef>

// The crashes of one chain of restarted copies, so that a station that keeps crashing comes back
// more and more slowly and then stops instead of flickering for ever. A crash handler hands the
// chain to the copy it starts in the environment variable kVariable: the boot-clock time, in
// nanoseconds, of each earlier crash that is still inside the window. Nanoseconds, not seconds:
// a copy started late in a second must still wait its whole delay.
//
// The restarts after errors keep a chain of their own, in kErrorVariable, with the same delays; but
// errors never end it (a station waiting for its database keeps trying, 16 s apart at the
// slowest), and a start-up that reaches the screen clears it.
//
// Used inside crash handlers: nothing here allocates or takes a lock.
class CrashHistory {
public:
    static constexpr const char* kVariable = "NEMBRIN_CRASH_HISTORY";
    static constexpr const char* kErrorVariable = "NEMBRIN_ERROR_HISTORY";
    // The entry of a chain without crashes.
    static constexpr const char* kEmptyEntry = "NEMBRIN_CRASH_HISTORY=";
    static constexpr long long kSecond = 1'000'000'000;
    // A crash counts for this long; a copy that ran longer starts a fresh chain.
    static constexpr long long kWindow = 600 * kSecond;
    // This many crashes inside the window, and no copy is started any more.
    static constexpr int kMostCrashes = 5;
    static constexpr long long kLongestDelay = 60 * kSecond;

    // The chain this process was started with in `variable`, as of `now`.
    static CrashHistory fromEnvironment(long long now, const char* variable = kVariable);
    // Nanoseconds since the machine started, on the clock the chain is kept in (it also runs while
    // no copy does, and never goes back).
    static long long now();

    int count() const { return count_; }
    // Records a crash at `now`, dropping those that have left the window.
    void add(long long now);
    // Whether the crashes in the window leave no copy to start.
    bool exhausted() const { return count_ >= kMostCrashes; }
    // How long a copy waits after the last crash before it shows its window: 1 s after the first
    // crash in the window, doubling with each further one, at most kLongestDelay.
    long long delay() const;
    // What is still to wait at `now`.
    long long remainingDelay(long long now) const;
    // "NEMBRIN_CRASH_HISTORY=t1,t2,…" (or the error chain's variable) with its terminating zero,
    // for the copy's environment; false when it does not fit.
    bool format(char* out, std::size_t size) const;

private:
    void dropOlderThan(long long now);

    const char* variable_ = kVariable;
    std::array<long long, kMostCrashes> times_{};
    int count_ = 0;
};

// Before the window appears, a copy started after crashes or errors waits out the longer delay.
void waitAfterCrashes();
