#pragma once

#include "data/picture/PictureProtocol.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

// Decodes one picture file held in memory: BMP, PNG, JPEG, GIF, TIFF, ICO or JPEG XR, recognised
// from the bytes themselves; the first frame of a multi-frame file. Construction recognises the
// format and readies its reader (loading the plugin it needs); decode() then only computes, so it
// can run after the decoding process has shut every other door.
class PictureDecoder {
public:
    explicit PictureDecoder(const QByteArray& bytes);
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // Null when the bytes are no picture of an accepted format or cannot be decoded.
    QImage decode();

private:
    // Implicitly shared: the decoder keeps the caller's bytes alive without copying them.
    QByteArray bytes_;
    QBuffer buffer_;
    QImageReader reader_;
    bool jpegXr_;
    bool accepted_;
};
