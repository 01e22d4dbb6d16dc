#pragma once

// While it lives, Qt's fatal message while it opens the display (no display, or no platform
// plugin that can use it) ends the program with exit code 1, the code for a screen that cannot be
// created, and one line on standard error naming the problem, instead of Qt's abort with no
// report. Made just before the application object; done() once it stands: a fatal message after
// that is a crash like any other.
class DisplayCheck {
public:
    DisplayCheck();
    ~DisplayCheck() { done(); }
    void done();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

private:
    bool active_ = true;
};
