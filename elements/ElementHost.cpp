#include "elements/ElementHost.h"

#include "elements/HitTest.h"
#include "elements/InputEvents.h"
#include "elements/Layout.h"
#include "elements/Painter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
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

} // namespace

ElementHost::ElementHost(EventGuard& guard, std::unique_ptr<ScreenTree> tree, QWidget* parent)
    : QWidget(parent), guard_(guard), tree_(std::move(tree))
{
    setWindowTitle(tree_->root().caption);
    // Every pixel is painted by the tree's root: Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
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

void ElementHost::mousePressEvent(QMouseEvent* e)
{
    guard_.run([this] { ensureLayout(); });
    pressed_ = elementAt(tree_->root(), e->position());
}

void ElementHost::mouseDoubleClickEvent(QMouseEvent* e)
{
    mousePressEvent(e);
    const auto it = pressed_ ? clickHandlers_.constFind(pressed_->clickHandler()) : clickHandlers_.constEnd();
    if (it == clickHandlers_.constEnd() || !it->doubleTapCounts)
        pressed_ = nullptr;
}

void ElementHost::mouseReleaseEvent(QMouseEvent* e)
{
    ScreenElement* pressed = std::exchange(pressed_, nullptr);
    ScreenElement* hit = elementAt(tree_->root(), e->position());
    if (!hit || hit != pressed || hit->clickHandler().isEmpty())
        return;
    // A copy: the handler may run events that reach this host again.
    const ClickHandler handler = clickHandlers_.value(hit->clickHandler());
    guard_.run([&] { handler.run(*hit); });
}
