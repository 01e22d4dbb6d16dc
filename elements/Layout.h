#pragma once

#include "elements/ScreenElement.h"

#include <QSizeF>

// Places every element of the tree for a client area of the given size (logical units) and writes
// the absolute bounds. An element whose size changed by more than 0.001 units has its resize hook
// run once the whole tree is placed, so the hook sees every sibling's final size.
void layoutTree(TForm& root, QSizeF client);

// Splits `length` between percentage tracks: each takes its share of what is left, so the last
// takes exactly the rest and the tracks always fill the length. Auto tracks get 0.
std::vector<double> trackSizes(const std::vector<GridTrack>& tracks, double length);
