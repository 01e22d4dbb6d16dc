#include "app/StationApplication.h"
#include "app/crash/CrashHistory.h"
#include "app/errors/BugReport.h"
#include "app/errors/ErrorDialog.h"
#include "app/errors/ErrorReporter.h"
#include "support/TestSupport.h"
#include "transitions/Code1.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <optional>
#include <thread>
#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

namespace {

[[gnu::noinline]] void failDeepInsideTheStation()
{
    throw StationError(QStringLiteral("The scale is on fire"));
}

#if defined(Q_OS_UNIX)
// Limits the size of files this process writes, as a full disk would; SIGXFSZ is ignored so a
// write past the limit fails instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};
#endif

QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A reporter whose restart is only counted and whose dialog is answered by `answer`.
struct Harness {
    testsupport::PrivateHome home;
    int restarts = 0;
    ErrorReporter reporter{bugReportPath(), [this] { ++restarts; }};

    explicit Harness(std::function<void(ErrorDialog&)> answer)
    {
        reporter.onDialog = [answer](ErrorDialog& d) { QTimer::singleShot(0, &d, [&d, answer] { answer(d); }); };
    }
};

} // namespace

// When the window is asked to close, relative to a start-up whose connect fails.
enum class CloseRequest { Timed, BeforeTheConnect, QueuedDuringTheConnect };
Q_DECLARE_METATYPE(CloseRequest)

class tst_Errors : public QObject {
    Q_OBJECT

private slots:
    void reportIsSavedWithMessageAndStack();
    void dialogShowsTheReportersTexts();
    void closingWithTheBoxTickedRestarts_data();
    void closingWithTheBoxTickedRestarts();
    void untickedTheLoopGoesOn();
    void dialogClosesItselfWhenNobodyIsThere_data();
    void dialogClosesItselfWhenNobodyIsThere();
    void unansweredCallIsReportedAndRestarts();
    void otherExceptionsAreReportedToo();
    void nestedErrorLeavesTheOuterHandlerRunning();
    void errorWhileCreatingTheScreenEndsWithExitCode1();
    void unsavedReportKeepsTheLastAndSaysWhere_data();
    void unsavedReportKeepsTheLastAndSaysWhere();
    void closingDuringAFailingStartUpEndsQuietly_data();
    void closingDuringAFailingStartUpEndsQuietly();
    void crashesInARowWaitLongerThenStop_data();
    void crashesInARowWaitLongerThenStop();
};

void tst_Errors::reportIsSavedWithMessageAndStack()
{
    Harness h([](ErrorDialog& d) { d.accept(); });
    h.reporter.run([] { failDeepInsideTheStation(); });
    const QString report = readFile(bugReportPath());
    QVERIFY(bugReportPath().endsWith(QStringLiteral("/NembrinScale/BugReports/tst_errors.el")));
    QVERIFY2(report.contains(QStringLiteral("Message: The scale is on fire")), qPrintable(report));
    QVERIFY(report.contains(QStringLiteral("Error type: StationError")));
    QVERIFY2(report.contains(QStringLiteral("failDeepInsideTheStation")), qPrintable(report));
    QVERIFY(report.contains(QStringLiteral("Process id: %1").arg(QCoreApplication::applicationPid())));
    QVERIFY(report.contains(QStringLiteral("Qt version: ")));
    QVERIFY(report.contains(QStringLiteral("Physical memory: ")));

    // The newest report replaces the last.
    h.reporter.run([] { throw StationError(QStringLiteral("Second")); });
    const QString second = readFile(bugReportPath());
    QVERIFY(second.contains(QStringLiteral("Message: Second")));
    QVERIFY(!second.contains(QStringLiteral("on fire")));
}

void tst_Errors::dialogShowsTheReportersTexts()
{
    // The answer only gathers and closes the dialog: a check failing inside it would return
    // with the dialog still open and hang the test.
    QStringList labels, buttons;
    QString message, detail, box, title;
    bool ticked = false, detailsShown = false, readOnly = false, notSavedShown = true;
    Harness h([&](ErrorDialog& d) {
        title = d.windowTitle();
        for (auto* l : d.findChildren<QLabel*>())
            labels << l->text();
        message = d.findChild<QPlainTextEdit*>("message")->toPlainText();
        readOnly = d.findChild<QPlainTextEdit*>("message")->isReadOnly();
        notSavedShown = d.findChild<QLabel*>("reportNotSaved")->isVisible();
        box = d.restartBox().text();
        ticked = d.restartBox().isChecked();
        for (auto* b : d.findChildren<QPushButton*>())
            buttons << b->text().remove('&');
        auto* link = d.findChild<QLabel*>("detailsLink");
        emit link->linkActivated(QStringLiteral("details"));
        detailsShown = d.showsDetails();
        detail = d.findChild<QPlainTextEdit*>("report")->toPlainText();
        d.accept();
    });
    h.reporter.run([] { failDeepInsideTheStation(); });
    QCOMPARE(buttons, QStringList{QStringLiteral("OK")});
    QVERIFY(readOnly);
    QVERIFY(!notSavedShown);
    QCOMPARE(title, QStringLiteral("Error occurred"));
    QVERIFY(labels.contains(QStringLiteral("The application has encountered a problem. We are sorry for the inconvenience.")));
    QVERIFY(labels.contains(QStringLiteral("To see what data this error report contains, <a href=\"details\">click here.</a>")));
    QCOMPARE(message, QStringLiteral("The scale is on fire"));
    QCOMPARE(box, QStringLiteral("Restart application"));
    QVERIFY(ticked);
    QVERIFY(detailsShown);
    QVERIFY(detail.contains(QStringLiteral("Call stack:")));
    QVERIFY(detail.contains(QStringLiteral("failDeepInsideTheStation")));
}

void tst_Errors::closingWithTheBoxTickedRestarts_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("OK") << "ok";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("window closed") << "close";
}

void tst_Errors::closingWithTheBoxTickedRestarts()
{
    QFETCH(QString, how);
    Harness h([how](ErrorDialog& d) {
        if (how == "ok")
            QTest::mouseClick(d.findChildren<QPushButton*>().at(0), Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            d.close();
    });
    h.reporter.run([] { failDeepInsideTheStation(); });
    QCOMPARE(h.restarts, 1);
}

void tst_Errors::untickedTheLoopGoesOn()
{
    Harness h([](ErrorDialog& d) {
        d.restartBox().setChecked(false);
        d.accept();
    });
    bool restOfHandlerRan = false;
    h.reporter.run([&] {
        failDeepInsideTheStation();
        restOfHandlerRan = true;
    });
    QCOMPARE(h.restarts, 0);
    QVERIFY(!restOfHandlerRan);
    bool later = false;
    QTimer::singleShot(0, [&] { h.reporter.run([&] { later = true; }); });
    QTRY_VERIFY(later);
}

void tst_Errors::dialogClosesItselfWhenNobodyIsThere_data()
{
    QTest::addColumn<int>("closeAfter");
    QTest::addColumn<bool>("untick");
    QTest::addColumn<bool>("touch");
    QTest::addColumn<QString>("countdown");
    QTest::addColumn<int>("restarts");
    QTest::newRow("nobody there") << 2 << false << false << "The application restarts by itself in 2 s." << 1;
    QTest::newRow("restart unticked by a setting") << 2 << true << false << "This message closes by itself in 2 s." << 0;
    QTest::newRow("someone touches it") << 2 << false << true << "" << 1;
    QTest::newRow("not set") << 0 << false << false << "" << 1;
}

// With CloseDialogAfter set, a dialog nobody answers closes itself as its OK would, counting down
// where the operator sees it; a touch on it means someone is there, and it waits for them.
void tst_Errors::dialogClosesItselfWhenNobodyIsThere()
{
    QFETCH(int, closeAfter);
    QFETCH(bool, untick);
    QFETCH(bool, touch);
    QFETCH(QString, countdown);
    QFETCH(int, restarts);
    QString shown;
    bool waitsForSomeone = false;
    Harness h([&](ErrorDialog& d) {
        if (untick)
            d.restartBox().setChecked(false);
        auto* text = d.findChild<QLabel*>("countdown");
        shown = text->isVisible() ? text->text() : QString();
        if (touch) {
            static QPointingDevice* touchScreen = QTest::createTouchDevice();
            const QPoint at = d.findChild<QPlainTextEdit*>("message")->geometry().center();
            QTest::touchEvent(&d, touchScreen).press(0, at, &d);
            QTest::touchEvent(&d, touchScreen).release(0, at, &d);
            shown = text->isVisible() ? text->text() : QString();
        }
        waitsForSomeone = !d.countingDown();
        // Answered here only where it waits; otherwise it must close by itself.
        if (waitsForSomeone)
            d.accept();
    });
    h.reporter.setDialogCloseAfter([closeAfter] { return closeAfter; });
    h.reporter.run([] { failDeepInsideTheStation(); });
    QCOMPARE(shown, countdown);
    QCOMPARE(waitsForSomeone, touch || closeAfter == 0);
    QCOMPARE(h.restarts, restarts);
}

// A call that holds the screen's thread for good is told from another thread: the report is
// saved with what did not answer, and the program restarts without a dialog.
void tst_Errors::unansweredCallIsReportedAndRestarts()
{
    int dialogs = 0;
    Harness h([&](ErrorDialog& d) {
        ++dialogs;
        d.accept();
    });
    const QString message = QStringLiteral("[FireDAC][Phys][ODBC]The database did not answer within 60 s (ODBC step: execute)");
    std::thread([&] { h.reporter.reportUnanswered(message); }).join();
    QCOMPARE(h.restarts, 1);
    QCOMPARE(dialogs, 0);
    const QString report = readFile(bugReportPath());
    QVERIFY2(report.contains(QStringLiteral("Message: ") + message), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("not even when it was cancelled")), qPrintable(report));
}

void tst_Errors::otherExceptionsAreReportedToo()
{
    QString message;
    Harness h([&](ErrorDialog& d) {
        message = d.findChild<QPlainTextEdit*>("message")->toPlainText();
        d.accept();
    });
    h.reporter.run([] { throw std::runtime_error("plain runtime error"); });
    QCOMPARE(message, QStringLiteral("plain runtime error"));
    const QString report = readFile(bugReportPath());
    QVERIFY(report.contains(QStringLiteral("runtime_error")));
    QVERIFY(report.contains(QStringLiteral("Call stack:")));
}

void tst_Errors::nestedErrorLeavesTheOuterHandlerRunning()
{
    Harness h([](ErrorDialog& d) {
        d.restartBox().setChecked(false);
        d.accept();
    });
    QStringList order;
    h.reporter.run([&] {
        order << "outer start";
        QTimer::singleShot(0, [&] {
            h.reporter.run([&] {
                order << "nested";
                failDeepInsideTheStation();
            });
        });
        Delay(300);
        order << "outer end";
    });
    QCOMPARE(order, (QStringList{"outer start", "nested", "outer end"}));
}

void tst_Errors::errorWhileCreatingTheScreenEndsWithExitCode1()
{
    testsupport::PrivateHome home;
    bool restartOffered = true;
    StationApplication app(ProcessStart::capture(0, nullptr), [](TScale1::Dependencies) -> std::unique_ptr<TScale1> {
        throw StationError(QStringLiteral("The screen cannot be created"));
    });
    app.reporter().onDialog = [&](ErrorDialog& d) {
        // Before exec() nothing is visible yet: what counts is whether the box would be shown.
        restartOffered = !d.restartBox().isHidden() || d.restartBox().isChecked();
        QTimer::singleShot(0, &d, &QDialog::accept);
    };
    QCOMPARE(app.run(), 1);
    QVERIFY(!restartOffered);
    QVERIFY(readFile(bugReportPath()).contains(QStringLiteral("The screen cannot be created")));
}

void tst_Errors::unsavedReportKeepsTheLastAndSaysWhere_data()
{
    QTest::addColumn<QString>("cause");
#if defined(Q_OS_UNIX)
    QTest::newRow("file-size limit (as on a full disk)") << "limit";
#endif
    QTest::newRow("folder cannot be made") << "folder";
}

void tst_Errors::unsavedReportKeepsTheLastAndSaysWhere()
{
    QFETCH(QString, cause);
    testsupport::PrivateHome home;
    QString path = bugReportPath();
    QVERIFY(saveBugReport(path, QStringLiteral("the last report\n")));
    if (cause == "folder")
        path = home.path() + QStringLiteral("/plain-file/NembrinScale.el");
    QFile blocker(home.path() + QStringLiteral("/plain-file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QString notSaved;
    bool shown = false;
    int restarts = 0;
    ErrorReporter reporter(path, [&] { ++restarts; });
    reporter.onDialog = [&](ErrorDialog& d) {
        QTimer::singleShot(0, &d, [&] {
            shown = d.findChild<QLabel*>("reportNotSaved")->isVisible();
            notSaved = d.findChild<QLabel*>("reportNotSaved")->text();
            d.accept();
        });
    };
    {
#if defined(Q_OS_UNIX)
        // Writes beyond 64 bytes fail, as they do when the disk is full.
        std::optional<FileSizeLimit> limit;
        if (cause == "limit")
            limit.emplace(64);
#endif
        reporter.run([] { failDeepInsideTheStation(); });
    }
    QVERIFY(shown);
    QCOMPARE(notSaved, QStringLiteral("The bug report could not be saved to %1.").arg(QDir::toNativeSeparators(path)));
    QCOMPARE(restarts, 1);
    QCOMPARE(readFile(bugReportPath()), QStringLiteral("the last report\n"));
    // No unfinished file is left beside it.
    QCOMPARE(QDir(QFileInfo(bugReportPath()).absolutePath()).entryList(QDir::Files),
             QStringList{QFileInfo(bugReportPath()).fileName()});
}

// The window closed (Alt+F4) at several moments of a start-up whose connect then fails: the
// error is saved, but no dialog comes and nothing restarts; the loop ends with 0.
void tst_Errors::closingDuringAFailingStartUpEndsQuietly_data()
{
    QTest::addColumn<CloseRequest>("close");
    QTest::addColumn<int>("closeAfterMs");
    QTest::newRow("before the start-up timer") << CloseRequest::Timed << 300;
    QTest::newRow("during the first fades") << CloseRequest::Timed << 1150;
    QTest::newRow("right before the failing connect") << CloseRequest::BeforeTheConnect << 0;
    // Alt+F4 while the connect blocks: the request waits in the queue until the call fails.
    QTest::newRow("queued while the connect blocks") << CloseRequest::QueuedDuringTheConnect << 0;
}

void tst_Errors::closingDuringAFailingStartUpEndsQuietly()
{
    QFETCH(CloseRequest, close);
    QFETCH(int, closeAfterMs);
    testsupport::PrivateHome home;
    int dialogs = 0, restarts = 0;
    StationApplication* station = nullptr;
    StationApplication app(
        ProcessStart::capture(0, nullptr),
        [&](TScale1::Dependencies s) {
            s.settings = [&]() -> StationSettings {
                if (close == CloseRequest::BeforeTheConnect)
                    station->screen()->close();
                if (close == CloseRequest::QueuedDuringTheConnect)
                    QMetaObject::invokeMethod(station->screen(), &QWidget::close, Qt::QueuedConnection);
                throw StationError(QStringLiteral("[FireDAC][Phys][ODBC] the database is down"));
            };
            return std::make_unique<TScale1>(std::move(s));
        },
        [&] { ++restarts; });
    station = &app;
    app.reporter().onDialog = [&](ErrorDialog& d) {
        ++dialogs;
        QTimer::singleShot(0, &d, &QDialog::accept);
    };
    if (close == CloseRequest::Timed)
        QTimer::singleShot(closeAfterMs, [&] { app.screen()->close(); });
    // With a start-up that only failed later, the connect is attempted before the loop ends.
    QCOMPARE(app.run(), 0);
    QCOMPARE(dialogs, 0);
    QCOMPARE(restarts, 0);
    if (close != CloseRequest::Timed)
        QVERIFY(readFile(bugReportPath()).contains(QStringLiteral("the database is down")));
}

// The chain of crashes a new copy is handed: old crashes leave the window, each crash in a row
// doubles the wait, and the fifth in the window starts no copy. Times in nanoseconds: a crash late
// in a second still makes the next copy wait its whole delay.
void tst_Errors::crashesInARowWaitLongerThenStop_data()
{
    QTest::addColumn<QByteArray>("handedOver");
    QTest::addColumn<long long>("now");
    QTest::addColumn<int>("count");
    QTest::addColumn<long long>("delay");
    QTest::addColumn<bool>("exhausted");
    constexpr long long s = CrashHistory::kSecond;
    const auto at = [](std::initializer_list<long long> seconds) {
        QByteArrayList list;
        for (long long t : seconds)
            list << QByteArray::number(t * CrashHistory::kSecond);
        return list.join(',');
    };
    // Each case adds a crash at `now`.
    QTest::newRow("first crash") << QByteArray() << 10000 * s << 1 << s << false;
    QTest::newRow("second") << at({9990}) << 10000 * s << 2 << 2 * s << false;
    QTest::newRow("fourth") << at({9700, 9800, 9990}) << 10000 * s << 4 << 8 * s << false;
    QTest::newRow("fifth in ten minutes") << at({9500, 9700, 9800, 9990}) << 10000 * s << 5 << 16 * s << true;
    QTest::newRow("older ones have left the window") << at({1000, 2000, 9000, 9300}) << 10000 * s << 1 << s << false;
    QTest::newRow("from a clock ahead: another boot") << at({20000}) << 10000 * s << 1 << s << false;
    QTest::newRow("garbage is no crash") << QByteArray("x,,12a") << 10000 * s << 1 << s << false;
    QTest::newRow("a crash late in a second") << QByteArray() << 10000 * s + 950'000'000 << 1 << s << false;
}

void tst_Errors::crashesInARowWaitLongerThenStop()
{
    QFETCH(QByteArray, handedOver);
    QFETCH(long long, now);
    QFETCH(int, count);
    QFETCH(long long, delay);
    QFETCH(bool, exhausted);
    qputenv(CrashHistory::kVariable, handedOver);
    CrashHistory history = CrashHistory::fromEnvironment(now);
    qunsetenv(CrashHistory::kVariable);
    history.add(now);
    QCOMPARE(history.count(), count);
    QCOMPARE(history.delay(), delay);
    QCOMPARE(history.exhausted(), exhausted);
    // What the next copy reads back is the same chain, waited out from the last crash: a copy that
    // starts 0.3 s after it still has all but those 0.3 s to wait, whatever the fraction of the
    // second the crash came at.
    char entry[256];
    QVERIFY(history.format(entry, sizeof entry));
    const QByteArray text(entry);
    QVERIFY(text.startsWith(QByteArray(CrashHistory::kVariable) + '='));
    qputenv(CrashHistory::kVariable, text.mid(text.indexOf('=') + 1));
    const long long started = now + 300'000'000;
    const CrashHistory next = CrashHistory::fromEnvironment(started);
    qunsetenv(CrashHistory::kVariable);
    QCOMPARE(next.count(), count);
    QCOMPARE(next.remainingDelay(started), delay - 300'000'000);
}

QTEST_MAIN(tst_Errors)
#include "tst_errors.moc"
