#pragma once

#include "picture/PictureInput.h"
#include "picture/Pixels.h"

#include <QSize>
#include <memory>

// Decodes one picture file: BMP, PNG, JPEG, GIF, TIFF, ICO or JPEG XR, recognised from the bytes
// themselves; the first frame of a multi-frame file. The picture is decoded to the target size
// (see decodedSize), averaging the area each output pixel covers.
// On Linux, PNG, JPEG, TIFF and JPEG XR have decoders of their own that reduce while they decode
// where the format allows; BMP, GIF and ICO, which hold their pixels nearly uncompressed, go
// through Qt's readers under Qt's allocation limit. The formats read whole (all but PNG and JPEG)
// are loaded from a module only for their files (see WholeFileDecoder.h). On Windows, the Windows
// Imaging Component reads every format and its Fant scaler reduces.
// Construction readies what decoding needs (loading plugins or components; on Linux it also
// recognises the format from the file's first bytes); decode() then only reads the input and
// computes, so it can run after the decoding process has shut every other door. PNG and JPEG are
// decoded as the input arrives; the other formats are read whole first.
class PictureDecoder {
public:
    // The input must outlive the decoder.
    PictureDecoder(PictureInput& input, QSize target);
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // Null when the bytes are no picture of an accepted format or cannot be decoded.
    Pixels decode();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
