#pragma once

#include "picture/PictureInput.h"
#include "picture/Pixels.h"

#include <QByteArrayView>

// JPEG through libjpeg-turbo, read from the input as it decodes and reduced while decoding: its
// DCT scaling (1/2, 1/4, 1/8) takes the picture to the smallest size still at least the target,
// and the area scaler does the rest, row by row. Progressive files need the library's coefficient
// buffer, limited to kLargestDecodeBytes, and at most kMostScans scans. Null for anything the
// library refuses, and for a file that ends before its picture does.
bool isJpeg(QByteArrayView head);
Pixels decodeJpeg(PictureInput& input, QSize target);

// Far more than any encoder writes (libjpeg-turbo's own tools suggest 500); thousands of tiny
// scans only cost time.
constexpr int kMostScans = 500;
