#include "elements/ElementHost.h"

#include "elements/HitTest.h"
#include "elements/InputEvents.h"
#include "elements/Layout.h"
#include "elements/Painter.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QTouchEvent>
#include <algorithm>
#include <cmath>

namespace {

// A laidOut() that moves something gets one more pass; one that keeps moving things cannot make
// the layout loop for ever.
constexpr int kMostPasses = 3;

bool isAutoRepeat(const QEvent& e)
{
    return (e.type() == QEvent::KeyPress || e.type() == QEvent::KeyRelease)
           && static_cast<const QKeyEvent&>(e).isAutoRepeat();
}

// A mouse event that a finger caused: Qt's own for touch nobody took, or the system's (Windows
// clicks after a finger lifts, or at contact). The finger's touch events are the tap already.
bool madeFromTouch(const QMouseEvent& e)
{
    return e.source() != Qt::MouseEventNotSynthesized
           || (e.pointingDevice() && e.pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen);
}

bool isTouch(QEvent::Type type)
{
    return type == QEvent::TouchBegin || type == QEvent::TouchUpdate || type == QEvent::TouchEnd
           || type == QEvent::TouchCancel;
}

} // namespace

ElementHost::ElementHost(EventGuard& guard, std::unique_ptr<ScreenTree> tree, QWidget* parent)
    : QWidget(parent), guard_(guard), tree_(std::move(tree))
{
    setWindowTitle(tree_->root().caption);
    // Every pixel is painted by the tree's root: Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    tree_->setObserver(this);
}

ElementHost::~ElementHost()
{
    tree_->setObserver(nullptr);
}

void ElementHost::setClickHandlers(QHash<QString, ClickHandler> handlers)
{
    const std::function<void(const ScreenElement&)> check = [&](const ScreenElement& e) {
        if (!e.clickHandler().isEmpty() && !handlers.contains(e.clickHandler()))
            throw StationError(QStringLiteral("Screen layout: element %1 names an unknown handler %2")
                                   .arg(e.name(), e.clickHandler()));
        for (const auto& c : e.children())
            check(*c);
    };
    check(tree_->root());
    clickHandlers_ = std::move(handlers);
}

void ElementHost::ensureLayout()
{
    for (int pass = 0; pass < kMostPasses && layoutDirty_; ++pass) {
        layoutDirty_ = false;
        const auto resized = layoutTree(tree_->root(), QSizeF(width(), height()));
        update();
        laidOut(resized);
    }
}

void ElementHost::laidOut(const std::vector<ScreenElement*>&) {}

QSize ElementHost::deviceSize(const ScreenElement& element) const
{
    const QSizeF size = element.bounds().size() * devicePixelRatioF();
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

void ElementHost::refreshWhenStale(const ScreenElement& element, DeviceSizeCheck stale, DeviceSizeAction refresh)
{
    refreshed_ = &element;
    stale_ = std::move(stale);
    refresh_ = std::move(refresh);
}

void ElementHost::queueRefreshIfStale()
{
    if (!refreshed_ || refreshQueued_ || !stale_(deviceSize(*refreshed_)))
        return;
    // Never inside painting: the refresh runs once the current event is done.
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        guard_.run([this] {
            const QSize size = deviceSize(*refreshed_);
            if (stale_(size))
                refresh_(size);
        });
    });
}

void ElementHost::elementChanged(const QRectF& area)
{
    // One unit more on each side covers the antialiased edge.
    update(area.toAlignedRect().adjusted(-1, -1, 1, 1));
}

void ElementHost::layoutChanged()
{
    layoutDirty_ = true;
    update();
}

bool ElementHost::event(QEvent* e)
{
    if (!isInputEvent(e->type()))
        return QWidget::event(e);
    if (inputDepth_ >= kMostNestedInput || (inputDepth_ > 0 && isAutoRepeat(*e))) {
        e->accept();
        return true;
    }
    ++inputDepth_;
    const struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{inputDepth_};
    if (isTouch(e->type())) {
        touch(static_cast<QTouchEvent&>(*e));
        return true;
    }
    return QWidget::event(e);
}

void ElementHost::paintEvent(QPaintEvent* e)
{
    guard_.run([this] { ensureLayout(); });
    queueRefreshIfStale();
    QPainter painter(this);
    paintTree(painter, tree_->root(), e->rect());
}

void ElementHost::resizeEvent(QResizeEvent*)
{
    layoutDirty_ = true;
    guard_.run([this] { ensureLayout(); });
}

DoubleTap::Limits ElementHost::doubleTapLimits() const
{
    const QStyleHints* hints = QGuiApplication::styleHints();
    qreal touchDistance = std::max<qreal>(hints->touchDoubleTapDistance(), kLeastTouchDoubleTapDistance);
    // Logical pixels per inch, from the size the screen reports of itself.
    const qreal perInch = screen() ? screen()->physicalDotsPerInch() : 0;
    if (std::isfinite(perInch) && perInch > 0)
        touchDistance = std::max(touchDistance, kTouchDoubleTapMillimetres * perInch / 25.4);
    return {hints->mouseDoubleClickInterval(), qreal(hints->mouseDoubleClickDistance()), touchDistance};
}

void ElementHost::contactBegan(DoubleTap::Pointer pointer, int id, QPointF at, quint64 timeMs)
{
    guard_.run([this] { ensureLayout(); });
    // Read at each press: the platform's settings and the screen may change while the station runs.
    doubleTap_.setLimits(doubleTapLimits());
    ScreenElement* element = elementAt(tree_->root(), at);
    const bool second = doubleTap_.pressed(pointer, id, element, at, timeMs);
    const auto it = element ? clickHandlers_.constFind(element->clickHandler()) : clickHandlers_.constEnd();
    const bool acts = it != clickHandlers_.constEnd() && (!second || it->doubleTapCounts);
    contacts_.insert(id, {element, acts});
}

ScreenElement* ElementHost::contactEnded(int id, QPointF at)
{
    const auto it = contacts_.constFind(id);
    if (it == contacts_.constEnd())
        return nullptr;
    const Contact contact = *it;
    contacts_.erase(it);
    doubleTap_.released(id);
    ScreenElement* hit = elementAt(tree_->root(), at);
    return contact.acts && hit == contact.element ? hit : nullptr;
}

void ElementHost::click(ScreenElement& element)
{
    // A copy: the handler may run events that reach this host again.
    const ClickHandler handler = clickHandlers_.value(element.clickHandler());
    if (handler.run)
        guard_.run([&] { handler.run(element); });
}

void ElementHost::touch(QTouchEvent& e)
{
    // Taking the touch is what stops Qt from making mouse events of it.
    e.accept();
    if (e.type() == QEvent::TouchCancel) {
        contacts_.clear();
        doubleTap_.cancelled();
        return;
    }
    // Fingers lifted together act in the order of the event's points, once all are recorded: a
    // handler may run events, and with them this host's next touch event.
    std::vector<ScreenElement*> ended;
    for (const QEventPoint& point : e.points()) {
        if (point.state() == QEventPoint::State::Pressed)
            contactBegan(DoubleTap::Pointer::Touch, point.id(), point.position(), e.timestamp());
        else if (point.state() == QEventPoint::State::Released)
            if (ScreenElement* element = contactEnded(point.id(), point.position()))
                ended.push_back(element);
    }
    for (ScreenElement* element : ended)
        click(*element);
}

void ElementHost::mousePressEvent(QMouseEvent* e)
{
    if (!madeFromTouch(*e))
        contactBegan(DoubleTap::Pointer::Mouse, kMouseContact, e->position(), e->timestamp());
}

void ElementHost::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Qt gives the second press of its own double click as this event alone; whether it is the
    // second tap of a double tap is the host's own rule.
    mousePressEvent(e);
}

void ElementHost::mouseReleaseEvent(QMouseEvent* e)
{
    if (madeFromTouch(*e))
        return;
    if (ScreenElement* element = contactEnded(kMouseContact, e->position()))
        click(*element);
}
