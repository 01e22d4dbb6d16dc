#pragma once

#include <QByteArray>
#include <QImage>

// JPEG XR, which Qt has no reader for, decoded through libjxr. A null image when the bytes are
// not a JPEG XR picture that the library can read.
bool isJpegXr(const QByteArray& bytes);
QImage decodeJpegXr(const QByteArray& bytes);
