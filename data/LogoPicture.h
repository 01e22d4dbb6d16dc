#pragma once

#include <QByteArray>
#include <QImage>

// The largest picture side the station keeps. Larger pictures are scaled down to fit while they
// are decoded, keeping their aspect ratio: a logo never needs more, and a fill of 8192 × 8192
// is already 256 MiB.
constexpr int kLargestBitmapSide = 8192;

// Decodes the bytes of an image file: BMP, PNG, JPEG, GIF, TIFF, ICO or JPEG XR, recognised from
// the bytes themselves; the first frame of a multi-frame file. Throws "Loading bitmap failed."
// for anything else.
QImage decodeLogoPicture(const QByteArray& bytes);

// The picture that replaces a fill when the database has no picture: fully transparent pixels
// at the picture's previous size.
QImage clearedPicture(QSize size);
