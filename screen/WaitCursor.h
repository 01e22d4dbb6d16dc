#pragma once

#include "data/BusyIndicator.h"

#include <QTimer>

// The wait pointer shown while the database works. It goes back to normal 50 ms after the last
// operation ends, so back-to-back operations keep it steady instead of flickering.
class WaitCursor : public BusyIndicator {
public:
    WaitCursor();
    ~WaitCursor() override;
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    void begin() override;
    void end() override;

private:
    void restore();

    QTimer linger_;
    bool shown_ = false;
};
