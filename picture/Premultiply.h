#pragma once

#include <QtGlobal>

// Straight alpha to premultiplied, in place, for `width` pixels of 8-bit RGBA (or BGRA: the
// colour channels are treated alike; alpha is the fourth byte).
void premultiplyRgba(uchar* row, int width);
