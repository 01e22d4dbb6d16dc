#pragma once

#include <QSize>

// The widest and tallest picture the decoders accept, every one of them: far beyond any real file,
// and small enough that the area scaler's sums cannot overflow (a row's stay below 255 × twice
// the side, which fits 32 bits).
constexpr int kLargestSourceSide = 1 << 20;

// The most memory one decoder may allocate for a picture it cannot reduce while decoding (a JPEG
// XR picture, an interlaced PNG, a strip of a TIFF), checked against what the file declares
// before anything is allocated: the decoding process has 1 GiB in all.
constexpr qsizetype kLargestDecodeBytes = qsizetype(512) << 20;

// The size a picture of `source` pixels is decoded to for a rectangle of `target` device pixels:
// the target, but never larger than the picture on either side (painting stretches it anyway).
// Without a target, the picture's own size scaled down to fit kLargestBitmapSide.
QSize decodedSize(QSize source, QSize target);
