#pragma once

#include "picture/Pixels.h"

#include <QByteArray>
#include <QByteArrayView>

// TIFF through libtiff, a strip (or a row of tiles) at a time into the area scaler, converted by
// libtiff's RGBA reader (every photometric interpretation it knows, alpha premultiplied). Memory
// is the file, one strip or tile row and the output; a file whose strips or tile rows exceed
// kLargestDecodeBytes is refused. Null for anything libtiff refuses, a truncated file included.
bool isTiff(QByteArrayView head);
Pixels decodeTiff(const QByteArray& bytes, QSize target);
