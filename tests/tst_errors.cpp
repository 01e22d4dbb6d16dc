#include "app/ErrorDialog.h"
#include "app/ErrorReporter.h"
#include "app/StationApplication.h"
#include "support/TestSupport.h"
#include "transitions/Code1.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

[[gnu::noinline]] void failDeepInsideTheStation()
{
    throw StationError(QStringLiteral("The scale is on fire"));
}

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

class tst_Errors : public QObject {
    Q_OBJECT

private slots:
    void reportIsSavedWithMessageAndStack();
    void dialogShowsTheReportersTexts();
    void closingWithTheBoxTickedRestarts_data();
    void closingWithTheBoxTickedRestarts();
    void untickedTheLoopGoesOn();
    void otherExceptionsAreReportedToo();
    void nestedErrorLeavesTheOuterHandlerRunning();
    void errorWhileCreatingTheScreenEndsWithExitCode1();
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
    QStringList labels;
    QString message, detail, box, title;
    bool ticked = false, detailsShown = false;
    Harness h([&](ErrorDialog& d) {
        title = d.windowTitle();
        for (auto* l : d.findChildren<QLabel*>())
            labels << l->text();
        message = d.findChild<QPlainTextEdit*>("message")->toPlainText();
        box = d.restartBox().text();
        ticked = d.restartBox().isChecked();
        QVERIFY(d.findChild<QPlainTextEdit*>("message")->isReadOnly());
        QCOMPARE(d.findChildren<QPushButton*>().size(), 1);
        QCOMPARE(d.findChildren<QPushButton*>().at(0)->text().remove('&'), QStringLiteral("OK"));
        auto* link = d.findChildren<QLabel*>().last();
        emit link->linkActivated(QStringLiteral("details"));
        detailsShown = d.showsDetails();
        detail = d.findChild<QPlainTextEdit*>("report")->toPlainText();
        d.accept();
    });
    h.reporter.run([] { failDeepInsideTheStation(); });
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
        QTimer::singleShot(20, [&] {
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
    StationApplication app(QDir::currentPath(), [](TScale1::Services) -> std::unique_ptr<TScale1> {
        throw StationError(QStringLiteral("The screen cannot be created"));
    });
    app.reporter().onDialog = [&](ErrorDialog& d) {
        restartOffered = d.restartBox().isVisible() || d.restartBox().isChecked();
        QTimer::singleShot(0, &d, &QDialog::accept);
    };
    QCOMPARE(app.run(), 1);
    QVERIFY(!restartOffered);
    QVERIFY(readFile(bugReportPath()).contains(QStringLiteral("The screen cannot be created")));
}

QTEST_MAIN(tst_Errors)
#include "tst_errors.moc"
