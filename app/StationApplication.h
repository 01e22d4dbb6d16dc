#pragma once

#include "app/errors/ErrorReporter.h"
#include "screen/ScaleU.h"

#include <memory>

// The application object: it owns the error reporting and the screen, runs the event loop and
// halts the process.
class StationApplication {
public:
    using ScreenFactory = std::function<std::unique_ptr<TScale1>(TScale1::Dependencies)>;

    // `start` is how the process was started: a restarted copy starts the same way.
    // `restart` replaces the restart of the process (tests count it instead).
    explicit StationApplication(ProcessStart start, ScreenFactory factory = nullptr,
                                ErrorReporter::Restart restart = nullptr);
    ~StationApplication();
    StationApplication(const StationApplication&) = delete;
    StationApplication& operator=(const StationApplication&) = delete;

    ErrorReporter& reporter() { return reporter_; }
    TScale1* screen() const { return screen_.get(); }

    // Creates the screen, shows it full screen and runs the event loop. Returns 0 when the
    // window was closed, 1 when the screen could not be created.
    int run();
    // Destroys the screen (closing the database connection) and ends the process with code 0.
    [[noreturn]] void halt();

private:
    ProcessStart start_;
    ScreenFactory factory_;
    ErrorReporter reporter_;
    std::unique_ptr<TScale1> screen_;
    QMetaObject::Connection windowClosed_;
};
