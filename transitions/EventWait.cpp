#include "transitions/EventWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QTimerEvent>

namespace {

// The dispatcher's blocking wait has no time-out of its own; a timer registered with it sets
// the deadline of that same wait (poll/MsgWaitForMultipleObjects), so no thread or busy loop
// is involved and the firing tells a time-out from an event.
class Deadline : public QObject {
public:
    explicit Deadline(int ms) : id_(startTimer(ms, Qt::PreciseTimer)) {}
    ~Deadline() override
    {
        if (id_)
            killTimer(id_);
    }
    bool passed() const { return passed_; }

protected:
    void timerEvent(QTimerEvent* e) override
    {
        if (e->timerId() != id_)
            return;
        passed_ = true;
        killTimer(id_);
        id_ = 0;
    }

private:
    int id_;
    bool passed_ = false;
};

} // namespace

void EventPump()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool WaitForEvent(int timeoutMs)
{
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (timeoutMs <= 0 || !dispatcher)
        return false;
    Deadline deadline(timeoutMs);
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return !deadline.passed();
}
