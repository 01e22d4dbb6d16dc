/*
 * Compares each new press with the latest one only. pressed() replaces that record whether or not
 * the two pair, and released() must mark it ended before another can pair.
 */
#include "elements/DoubleTap.h"

#include <cmath>

bool DoubleTap::pressed(Pointer pointer, int contact, const void* element, QPointF at, quint64 timeMs)
{
    // With a 400 ms interval, a gap of 399 pairs and 400 does not; a distance exactly at the limit
    // still does.
    const qreal distance = pointer == Pointer::Mouse ? limits_.mouseDistance : limits_.touchDistance;
    // Event clocks only run forward; a timestamp from before the last press is no second tap.
    const bool second = havePress_ && last_.ended && !last_.second && element && last_.element == element
                        && last_.pointer == pointer && timeMs >= last_.timeMs
                        && qint64(timeMs - last_.timeMs) < limits_.intervalMs
                        && std::abs(at.x() - last_.at.x()) <= distance && std::abs(at.y() - last_.at.y()) <= distance;
    last_ = {pointer, contact, element, at, timeMs, second, false};
    havePress_ = true;
    return second;
}

void DoubleTap::released(int contact)
{
    // An earlier finger lifting leaves the latest press unended.
    if (havePress_ && last_.contact == contact)
        last_.ended = true;
}

void DoubleTap::cancelled()
{
    havePress_ = false;
}
