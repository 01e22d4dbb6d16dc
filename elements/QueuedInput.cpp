/*
 * Installed on the application object, the filter sees events before their receivers do; returning
 * true ends an event there. It must be in place before processEvents starts delivering, and its
 * destructor removes it.
 */
#include "elements/QueuedInput.h"

#include "elements/InputEvents.h"

#include <QCoreApplication>

namespace {

// Swallows input for its lifetime, everywhere in the application.
class InputSwallower : public QObject {
public:
    InputSwallower() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputSwallower() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* e) override { return isInputEvent(e->type()); }
};

} // namespace

void dropQueuedInput()
{
    const InputSwallower swallower;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
