#pragma once

#include "elements/ScreenElement.h"

// The element that takes a click at `point` (window coordinates): the topmost visible element
// that takes clicks, searched from the last-drawn sibling down. An invisible element hides its
// whole subtree; opacity does not matter. nullptr where nothing takes the click.
ScreenElement* elementAt(ScreenElement& root, QPointF point);
