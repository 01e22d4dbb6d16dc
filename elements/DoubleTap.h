#pragma once

#include <QPointF>
#include <QtGlobal>

// Decides which press is the second of a double tap, for the mouse and for every finger alike.
// Two presses pair when they come from the same kind of pointer, began on the same element,
// the second began within the interval of the first and within the distance on each axis (the
// platform's own measure for double clicks), and the first had ended before the second began:
// two fingers down at once are two taps, never a double tap. A press that completed a pair pairs
// with nothing after it, so a third tap starts over.
class DoubleTap {
public:
    enum class Pointer { Mouse, Touch };
    struct Limits {
        qint64 intervalMs = 400;
        qreal mouseDistance = 5;
        qreal touchDistance = 16;
    };

    explicit DoubleTap(Limits limits) : limits_(limits) {}
    void setLimits(Limits limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }

    // A contact (the mouse button or a finger, by an id unique among those down) began on
    // `element` (nullptr: on nothing that takes taps) at `at`, `timeMs` by the event's clock.
    // True when it is the second tap of a double tap.
    bool pressed(Pointer pointer, int contact, const void* element, QPointF at, quint64 timeMs);
    // The contact ended normally: a later press may pair with it.
    void released(int contact);
    // The contacts ended without a tap (a cancelled touch): nothing pairs with them.
    void cancelled();

private:
    struct Press {
        Pointer pointer;
        int contact;
        const void* element;
        QPointF at;
        quint64 timeMs;
        bool second;
        bool ended;
    };

    Limits limits_;
    bool havePress_ = false;
    Press last_{};
};
