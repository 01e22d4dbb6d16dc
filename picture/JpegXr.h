#pragma once

#include "picture/Pixels.h"

#include <QByteArray>
#include <QByteArrayView>

// JPEG XR through libjxr, which cannot reduce while decoding: the whole picture is decoded (its
// declared size checked against kLargestDecodeBytes first) and then reduced to the target. Null
// when the bytes are not a JPEG XR picture the library can read, or the file is cut short.
bool isJpegXr(QByteArrayView head);
Pixels decodeJpegXr(const QByteArray& bytes, QSize target);
