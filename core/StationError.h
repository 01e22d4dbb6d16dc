#pragma once

#include "core/CallStack.h"

#include <QString>
#include <exception>
#include <string>

// The one error type of the station: a user-readable message plus the call stack where it was
// raised, so a bug report shows where a failure started rather than where it was caught. A detail,
// where there is one, is for the report only: what the operator reads stays the message.
class StationError : public std::exception {
public:
    explicit StationError(const QString& message, const QString& detail = {});

    const char* what() const noexcept override { return utf8_.c_str(); }
    const QString& message() const noexcept { return message_; }
    const QString& detail() const noexcept { return detail_; }
    const CallStack& stack() const noexcept { return stack_; }

private:
    QString message_;
    QString detail_;
    std::string utf8_;
    CallStack stack_;
};
