#pragma once

// Told when a database operation starts and ends, so whoever shows the screen can show that the
// station is busy. The data layer itself knows nothing of pointers or windows.
class BusyIndicator {
public:
    virtual ~BusyIndicator() = default;
    virtual void begin() = 0;
    virtual void end() = 0;

    // Busy for its lifetime; nothing when there is no indicator.
    class Scope {
    public:
        explicit Scope(BusyIndicator* indicator) : indicator_(indicator)
        {
            if (indicator_)
                indicator_->begin();
        }
        ~Scope()
        {
            if (indicator_)
                indicator_->end();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        BusyIndicator* indicator_;
    };
};
