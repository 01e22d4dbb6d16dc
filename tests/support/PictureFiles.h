#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <array>
#include <vector>

// Picture files of any size made row by row, so that a 20000 × 12000 fixture never exists
// decoded in the test's memory. Each shows four quadrants: red, lime / blue, yellow (as
// quadrants() in TestSupport.h), and is written by the format's reference library, not by the
// decoders under test.
namespace testsupport {

// The colour of the quadrant that (x, y) lies in, for a picture of `size`.
QColor quadrantColour(QSize size, int x, int y);

QByteArray quadrantPng(QSize size, bool interlaced = false);
QByteArray quadrantJpeg(QSize size, bool progressive = false);
// `orientation`: the TIFF Orientation tag (1 top-left, 3 bottom-right, 4 bottom-left …).
QByteArray quadrantTiff(QSize size, bool tiled = false, int orientation = 1);
// One row of RGB pixels as a TIFF of floating-point samples, 32 or 16 bits each (the channel
// values as given, 1 being full).
QByteArray floatTiffRow(const std::vector<std::array<float, 3>>& pixels, int bits);

// A photo-like PNG (a gradient with noise): it compresses about as badly as a photograph.
QByteArray photoPng(QSize size);
// A PNG that declares `size` and holds almost no data.
QByteArray pngHeaderOnly(QSize size);
// `jpeg` (progressive) with its last scan repeated until it has `scans` scans.
QByteArray withManyScans(const QByteArray& jpeg, int scans);
// `jxr` with the picture's sides in its codestream header changed to `size`.
QByteArray jpegXrDeclaring(const QByteArray& jxr, QSize size);

} // namespace testsupport
