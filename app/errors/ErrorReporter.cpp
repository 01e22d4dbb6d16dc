#include "app/errors/ErrorReporter.h"

#include "app/errors/ErrorDialog.h"
#include "app/platform/SystemLog.h"
#include "core/StationError.h"
#include "elements/QueuedInput.h"

#include <QCheckBox>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>


// A close request (Alt+F4) that arrived while the failing call blocked the thread still waits in
// the queue: it must end the station, not the dialog's restart. The window system counts a close
// request as input, so input is let through to the application, and dropped there, as the modal
// dialog would drop it; timers and other events run, as they would while the dialog is open.
void ErrorReporter::honourWaitingClose()
{
    dropQueuedInput();
}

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
        const bool saved = keep(report, text);
        if (!terminating_)
            honourWaitingClose();
        if (terminating_)
            return false;
        ErrorDialog dialog(report.message, text);
        if (!saved)
            dialog.setReportNotSaved(reportPath_);
        if (!offerRestart) {
            dialog.restartBox().setChecked(false);
            dialog.restartBox().setVisible(false);
        }
        if (closeAfter_)
            dialog.closeAfter(closeAfter_());
        if (onDialog)
            onDialog(dialog);
        dialog.exec();
        // Closed because the station is being closed (an installer's request): nothing restarts.
        return offerRestart && dialog.restartTicked() && !terminating_;
    } catch (...) {
        // The reporter itself failed (out of memory, most likely): a restart is the best left.
        return offerRestart;
    }
}

bool ErrorReporter::keep(const BugReport& report, const QString& text) const
{
    const bool saved = saveBugReport(reportPath_, text);
    systemLog::bugReport(systemLog::Kind::Error, report.type.toUtf8().constData(), report.message.toUtf8().constData(),
                         report.detail.toUtf8().constData(), QFile::encodeName(reportPath_).constData());
    return saved;
}

void ErrorReporter::reportUnanswered(const QString& message) noexcept
{
    try {
        const StationError error(message, QStringLiteral("The call did not return, not even when it was cancelled: the "
                                                         "program was started again, as nothing else can end the wait."));
        const BugReport report = BugReport::fromException(std::make_exception_ptr(error));
        keep(report, report.text());
    } catch (...) {
        // Out of memory, most likely: the restart is what matters.
    }
    restart_();
}
