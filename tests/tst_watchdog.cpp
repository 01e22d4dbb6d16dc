#include "core/Watchdog.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// A gate a thread waits at until it is opened, with a bound so that a fault fails the test.
class Gate {
public:
    void open()
    {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool waitOpen(std::chrono::seconds bound = 30s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

} // namespace

class tst_Watchdog : public QObject {
    Q_OBJECT

private slots:
    void callThatEndsInTimeHearsNothing();
    void expiredThenStuckWhileTheCancelItselfWaits();
    void eachWatchKeepsItsOwnDeadline();
};

void tst_Watchdog::callThatEndsInTimeHearsNothing()
{
    Watchdog dog;
    std::atomic<int> heard = 0;
    {
        const auto watch = dog.watch(5s, [&] { ++heard; }, 5s, [&] { ++heard; });
        QVERIFY(!watch.expired());
    }
    // A zero bound watches nothing.
    {
        const auto watch = dog.watch(0ms, [&] { ++heard; }, 0ms, [&] { ++heard; });
    }
    QCOMPARE(heard.load(), 0);
}

// The call is asked to stop at its bound; the asking itself hangs (a cancel to a server that
// answers nothing), and the last word comes all the same, after the grace. The call's end then
// waits for the asking to return.
void tst_Watchdog::expiredThenStuckWhileTheCancelItselfWaits()
{
    Watchdog dog;
    Gate cancelAsked, lastWord, serverBack;
    std::atomic<bool> cancelReturned = false;
    bool expired = false;
    {
        const auto watch = dog.watch(
            50ms,
            [&] {
                cancelAsked.open();
                serverBack.waitOpen();
                cancelReturned = true;
            },
            100ms, [&] { lastWord.open(); });
        QVERIFY(cancelAsked.waitOpen());
        QVERIFY2(lastWord.waitOpen(), "no last word while the cancel hung");
        expired = watch.expired();
        serverBack.open();
    }
    QVERIFY(expired);
    QVERIFY(cancelReturned);
}

// A watch that ends and the next that begins at once: the second is timed from its own start,
// not from the first's deadline.
void tst_Watchdog::eachWatchKeepsItsOwnDeadline()
{
    Watchdog dog;
    std::atomic<int> expiredEarly = 0;
    for (int i = 0; i < 50; ++i) {
        const auto first = std::chrono::steady_clock::now();
        {
            const auto watch = dog.watch(20ms, [] {}, 1s, [] {});
        }
        const auto watch = dog.watch(10s, [&] { ++expiredEarly; }, 10s, [&] { ++expiredEarly; });
        while (std::chrono::steady_clock::now() - first < 40ms)
            std::this_thread::yield();
        QVERIFY(!watch.expired());
    }
    QCOMPARE(expiredEarly.load(), 0);
}

QTEST_MAIN(tst_Watchdog)
#include "tst_watchdog.moc"
