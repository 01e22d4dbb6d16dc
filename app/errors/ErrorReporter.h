#pragma once

#include "app/errors/BugReport.h"
#include "app/relaunch/ProcessStart.h"
#include "elements/EventGuard.h"

#include <functional>

class ErrorDialog;

// Catches every error that leaves an event handler: saves the bug report first, then shows the
// error dialog and, with its box ticked, restarts the program.
class ErrorReporter : public EventGuard {
public:
    // Starts a new copy of the program and ends this one; never returns.
    using Restart = std::function<void()>;

    ErrorReporter(QString reportPath, Restart restart);

    void run(const std::function<void()>& handler) noexcept override;
    // Reports an error caught elsewhere; returns when the operator chose not to restart.
    void report(std::exception_ptr error) noexcept;
    // Reports an error the program cannot go on from: the dialog, without a restart.
    void reportFatal(std::exception_ptr error) noexcept;
    // Reports, from another thread, a call that holds the screen's thread for good: saves the
    // report and restarts at once, as no dialog can be shown while that thread is held.
    void reportUnanswered(const QString& message) noexcept;
    // Where the dialog learns after how many seconds it closes itself (none: it waits).
    void setDialogCloseAfter(std::function<int()> closeAfter) { closeAfter_ = std::move(closeAfter); }

    const QString& reportPath() const { return reportPath_; }
    // Once the application is terminating (its window closed), an error is still saved as a
    // report, but no dialog is shown and nothing restarts: closing always ends the station.
    void setTerminating() { terminating_ = true; }
    // Called with each dialog before it opens; lets tests answer it.
    std::function<void(ErrorDialog&)> onDialog;

private:
    bool showReport(std::exception_ptr error, bool offerRestart) noexcept;
    // Saves the report (`text`) and tells the system log; whether the report was saved.
    bool keep(const BugReport& report, const QString& text) const;
    void honourWaitingClose();

    QString reportPath_;
    Restart restart_;
    std::function<int()> closeAfter_;
    bool terminating_ = false;
};
