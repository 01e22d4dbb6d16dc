#pragma once

#include "picture/PictureInput.h"
#include "picture/Pixels.h"

#include <QByteArrayView>

// PNG through libspng, read from the input as it decodes and row by row into the area scaler:
// memory is a chunk, a row and the output, whatever the picture's size. Interlaced pictures need
// the whole picture at once (their rows arrive in seven passes) and are refused above
// kLargestDecodeBytes. Null for anything libspng refuses, a truncated file included.
bool isPng(QByteArrayView head);
Pixels decodePng(PictureInput& input, QSize target);
