#pragma once

#include <QTimer>

// The wait pointer shown while the database works. It goes back to normal 50 ms after the last
// operation ends, so back-to-back operations keep it steady instead of flickering.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    bool shown() const { return shown_; }

    // Shows the pointer for its lifetime (plus the 50 ms linger).
    class Busy {
    public:
        explicit Busy(WaitCursor& c) : c_(c) { c_.begin(); }
        ~Busy() { c_.end(); }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        WaitCursor& c_;
    };

private:
    void begin();
    void end();
    void restore();

    QTimer linger_;
    bool shown_ = false;
};
