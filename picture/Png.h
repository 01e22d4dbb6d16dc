#pragma once

#include <QByteArray>
#include <QImage>

// PNG through libspng, row by row into the area scaler: memory is the file, a row and the output,
// whatever the picture's size. Interlaced pictures need the whole picture at once (their rows
// arrive in seven passes) and are refused above kLargestDecodeBytes. Null for anything libspng
// refuses, a truncated file included.
bool isPng(const QByteArray& bytes);
QImage decodePng(const QByteArray& bytes, QSize target);
