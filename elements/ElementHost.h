#pragma once

#include "elements/DoubleTap.h"
#include "elements/EventGuard.h"
#include "elements/ScreenElement.h"

#include <QHash>
#include <QTouchEvent>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

// A widget that shows an element tree: it lays the tree out when something moved or the widget
// was resized, paints what changed, and turns taps into calls of the click handlers the elements
// name, each inside the event guard. It knows no element of its own: whatever the tree means
// lives in a subclass.
//
// A tap is a contact, the mouse button or any one finger, that begins and ends on the same
// element; it acts when it ends. Each finger taps on its own, so a hand resting on the screen or
// a second finger takes nothing from the first, and a cancelled touch does nothing. The mouse
// events that Qt or the system make from touch are not taken a second time.
class ElementHost : public QWidget, private ScreenTree::Observer {
public:
    struct ClickHandler {
        std::function<void(ScreenElement& sender)> run;
        // The second tap of a double tap is a double click, which is no click, so a double tap
        // acts once. Keys that type are the exception: a quickly repeated digit must not be lost,
        // so for them the second tap counts too.
        bool doubleTapCounts = false;
    };

    ElementHost(EventGuard& guard, std::unique_ptr<ScreenTree> tree, QWidget* parent = nullptr);
    ~ElementHost() override;

    // How far apart a gloved finger's two taps of one double tap may land: a fingertip's wander
    // on the screen, never less than the least distance in logical pixels.
    static constexpr qreal kTouchDoubleTapMillimetres = 8;
    static constexpr qreal kLeastTouchDoubleTapDistance = 16;

    // Input is handled at most this many events deep. Handlers wait by pumping events, so each
    // input event may start inside the one before; past this depth input is dropped (timers and
    // painting still run), so nothing resting on the keyboard can grow the stack for ever.
    static constexpr int kMostNestedInput = 16;

    ScreenTree& tree() const { return *tree_; }
    // Lays the tree out now if anything moved since the last pass. After each pass, laidOut()
    // hears what changed size; when it moves something in turn, the tree is laid out once more.
    void ensureLayout();
    // The size `element` covers in device pixels, rounded up.
    QSize deviceSize(const ScreenElement& element) const;

protected:
    EventGuard& guard() const { return guard_; }
    // The handlers the elements name, by name. Every handler an element names must be among them.
    void setClickHandlers(QHash<QString, ClickHandler> handlers);
    // Runs after each layout pass with the elements whose size it changed by more than 0.001 units.
    virtual void laidOut(const std::vector<ScreenElement*>& resized);
    // Keeps something drawn for `element`'s size in device pixels (a picture decoded for it) up
    // to date: when painting finds `stale(size)`, `refresh(size)` runs after the current event,
    // inside the guard, if still stale then. Painting is where a change of the device pixel ratio
    // (another monitor, another scale) shows first; any number of changes before the refresh give
    // one refresh, and painting itself never waits for one. One element at a time.
    using DeviceSizeCheck = std::function<bool(QSize deviceSize)>;
    using DeviceSizeAction = std::function<void(QSize deviceSize)>;
    void refreshWhenStale(const ScreenElement& element, DeviceSizeCheck stale, DeviceSizeAction refresh);

    // Drops an input event that would nest too deep, and a key's auto-repeat that arrives while
    // any input is still being handled: a held key acts at the pace its handler allows.
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // One contact down on the screen: the element it began on, and whether its end may act.
    struct Contact {
        ScreenElement* element = nullptr;
        bool acts = false;
    };
    static constexpr int kMouseContact = -1;

    void touch(QTouchEvent& e);
    void contactBegan(DoubleTap::Pointer pointer, int id, QPointF at, quint64 timeMs);
    // The element whose handler the contact's end runs, if any.
    ScreenElement* contactEnded(int id, QPointF at);
    void click(ScreenElement& element);
    DoubleTap::Limits doubleTapLimits() const;

    void elementChanged(const QRectF& area) override;
    void layoutChanged() override;
    void queueRefreshIfStale();

    EventGuard& guard_;
    std::unique_ptr<ScreenTree> tree_;
    bool layoutDirty_ = true;
    QHash<QString, ClickHandler> clickHandlers_;
    // The contacts down now, by finger id (the mouse as kMouseContact).
    QHash<int, Contact> contacts_;
    DoubleTap doubleTap_{{}};
    const ScreenElement* refreshed_ = nullptr;
    DeviceSizeCheck stale_;
    DeviceSizeAction refresh_;
    bool refreshQueued_ = false;
    // Input events being handled on the stack right now.
    int inputDepth_ = 0;
};
