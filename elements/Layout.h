#pragma once

#include "elements/ScreenElement.h"

#include <QSizeF>

#include <vector>

// Places every element of the tree for a client area of the given size (logical units) and writes
// the absolute bounds. Returns the elements whose size changed by more than 0.001 units, in tree
// order, for whoever must react to a resize; the layout itself calls nothing.
std::vector<ScreenElement*> layoutTree(TForm& root, QSizeF client);

// Splits `length` between percentage tracks: each takes its share of what is left, so the last
// takes exactly the rest and the tracks always fill the length. Auto tracks get 0.
std::vector<double> trackSizes(const std::vector<GridTrack>& tracks, double length);
