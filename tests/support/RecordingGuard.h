#pragma once

#include "core/StationError.h"
#include "elements/EventGuard.h"

#include <QStringList>
#include <cstdio>

namespace testsupport {

// Collects errors instead of showing the dialog, as an operator who unticks the restart would;
// with `echo`, also says each on standard error (benchmarks, where nobody reads the list).
class RecordingGuard : public EventGuard {
public:
    QStringList errors;
    bool echo = false;

    void run(const std::function<void()>& handler) noexcept override
    {
        try {
            handler();
        } catch (const StationError& e) {
            record(e.message());
        } catch (const std::exception& e) {
            record(QString::fromLocal8Bit(e.what()));
        }
    }

private:
    void record(const QString& message)
    {
        errors << message;
        if (echo)
            std::fprintf(stderr, "station error: %s\n", qPrintable(message));
    }
};

} // namespace testsupport
