#pragma once

#include <QString>
#include <exception>

// What the station knows about one error: enough for whoever looks after the station to find
// where it happened without being there.
struct BugReport {
    QString type;
    QString message;
    // What the report adds to the message, where the error has it.
    QString detail;
    QString stack;
    // The modules loaded when the error was reported, to resolve the stack's offsets against.
    QString modules;

    // From an exception in flight; other than the station's own errors, the stack is the one
    // at the point of the catch.
    static BugReport fromException(std::exception_ptr error);
    // The whole report: time, error, call stack, system information and modules.
    QString text() const;
};

// <local application data>/NembrinScale/BugReports/<executable base name>.el
QString bugReportPath();

// Writes the report atomically: the newest replaces the last, a crash never leaves half a file.
// Returns false when it could not be written in full (a full disk, a file-size limit, no folder);
// the last report is then left as it was.
bool saveBugReport(const QString& path, const QString& text);

// Adds a line to the report already saved (what happened after it was written).
void appendToBugReport(const QString& path, const QString& line);
