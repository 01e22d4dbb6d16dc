#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>

// Decodes one picture file held in memory: BMP, PNG, JPEG, GIF, TIFF, ICO or JPEG XR, recognised
// from the bytes themselves; the first frame of a multi-frame file. The picture is decoded to the
// target size (see decodedSize), reduced by area averaging while it is decoded where the format
// allows. PNG, JPEG, TIFF and JPEG XR have decoders of their own here; BMP, GIF and ICO, which
// hold their pixels nearly uncompressed, go through Qt's readers under Qt's allocation limit.
// Construction recognises the format and readies its reader (loading the plugin it needs);
// decode() then only computes, so it can run after the decoding process has shut every other door.
class PictureDecoder {
public:
    enum class Format { Png, Jpeg, Tiff, JpegXr, Qt, Unknown };

    PictureDecoder(const QByteArray& bytes, QSize target);
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    Format format() const { return format_; }
    // Premultiplied ARGB32; null when the bytes are no picture of an accepted format or cannot
    // be decoded.
    QImage decode();

private:
    QImage decodeWithQt();

    // Implicitly shared: the decoder keeps the caller's bytes alive without copying them.
    QByteArray bytes_;
    QSize target_;
    QBuffer buffer_;
    QImageReader reader_;
    Format format_;
};
