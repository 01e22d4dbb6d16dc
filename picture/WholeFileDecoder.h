#pragma once

#include "picture/Pixels.h"

#include <QByteArray>
#include <QSize>

// The formats read whole before they are decoded: TIFF by libtiff, JPEG XR by libjxr with Qt
// converting its pixel formats, and BMP, GIF and ICO by Qt's readers. They live in a module of
// their own, beside the decoding program, which loads it (and Qt Gui and the libraries with it)
// only for a file of these formats: a PNG or JPEG logo, decoded as it arrives, starts the process
// without them.
class WholeFileDecoder {
public:
    virtual ~WholeFileDecoder() = default;
    // The picture at the target size (see decodedSize); null for bytes it cannot decode.
    virtual Pixels decode(QSize target) = 0;
    // What the decoding library said when decode() gave nothing; empty when it said nothing.
    virtual const char* reason() const = 0;
};

// The module's one entry point: readies a decoder for the whole file `bytes` (which must outlive
// it), loading what decoding needs, such as Qt's plugin for the format; null when the bytes are
// no picture of these formats.
using MakeWholeFileDecoder = WholeFileDecoder* (*)(const QByteArray& bytes);
constexpr const char* kMakeWholeFileDecoder = "nembrinMakeWholeFileDecoder";
constexpr const char* kWholeFileModule = "libnembrinscale-picture-whole.so";
