/*
 * Turns an exception that escaped a handler into a saved bug report, a dialog and, if the restart
 * box is ticked, a restart. run passes what it catches to report; report and reportFatal share
 * showReport and differ in whether a restart is offered.
 */
#include "app/ErrorReporter.h"

#include "app/ErrorDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QProcess>
#include <cstdlib>

ErrorReporter::ErrorReporter(QString reportPath, Restart restart)
    : reportPath_(std::move(reportPath)), restart_(std::move(restart))
{
}

void ErrorReporter::run(const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        report(std::current_exception());
    }
}

void ErrorReporter::report(std::exception_ptr error) noexcept
{
    // restart_ is called outside showReport's try block, so an exception from it would leave a
    // noexcept function and terminate the process.
    if (showReport(error, true))
        restart_();
}

void ErrorReporter::reportFatal(std::exception_ptr error) noexcept
{
    showReport(error, false);
}

bool ErrorReporter::showReport(std::exception_ptr error, bool offerRestart) noexcept
{
    try {
        const BugReport report = BugReport::fromException(error);
        const QString text = report.text();
        // Saved before anything is shown: the report survives whatever happens to the dialog.
        saveBugReport(reportPath_, text);
        ErrorDialog dialog(report.message, text);
        if (!offerRestart) {
            dialog.restartBox().setChecked(false);
            dialog.restartBox().setVisible(false);
        }
        if (onDialog)
            onDialog(dialog);
        dialog.exec();
        return offerRestart && dialog.restartTicked();
    } catch (...) {
        // The reporter itself failed (out of memory, most likely): a restart is the best left.
        return offerRestart;
    }
}

void restartProcess(const QString& startDir)
{
    QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1), startDir);
    // _Exit runs no destructors and no atexit handlers, so the old process ends here even from
    // deep inside a handler.
    std::_Exit(kRestartExitCode);
}
