/*
 * Sorts a picture's bytes by their content into formats with a decode function of their own and a
 * remainder offered to QImageReader. The constructor settles that choice once in format_, and
 * decode() only follows it, handing the target size to whichever path applies. Whatever comes
 * back, unless null, leaves as premultiplied ARGB32.
 */
#include "data/picture/PictureDecoder.h"

#include "data/picture/AreaScaler.h"
#include "data/picture/DecodedSize.h"
#include "data/picture/Jpeg.h"
#include "data/picture/JpegXr.h"
#include "data/picture/Png.h"
#include "data/picture/Tiff.h"
#include "data/picture/WholeFile.h"

namespace {

PictureDecoder::Format recognise(const QByteArray& bytes)
{
    using F = PictureDecoder::Format;
    // Qt is provisional here: the constructor turns it into Unknown unless the reader reports bmp,
    // gif or ico.
    return isPng(bytes) ? F::Png : isJpeg(bytes) ? F::Jpeg : isTiff(bytes) ? F::Tiff : isJpegXr(bytes) ? F::JpegXr : F::Qt;
}

} // namespace

PictureDecoder::PictureDecoder(const QByteArray& bytes, QSize target)
    : bytes_(bytes), target_(target), format_(recognise(bytes))
{
    if (format_ != Format::Qt)
        return;
    buffer_.setData(bytes_);
    buffer_.open(QIODevice::ReadOnly);
    reader_.setDevice(&buffer_);
    reader_.setDecideFormatFromContent(true);
    // Asking for the format makes the reader pick and load its plugin now.
    static const QList<QByteArray> accepted = {"bmp", "gif", "ico"};
    if (!accepted.contains(reader_.format()))
        format_ = Format::Unknown;
}

QImage PictureDecoder::decode()
{
    QImage image;
    switch (format_) {
    case Format::Png:
        image = decodePng(bytes_, target_);
        break;
    case Format::Jpeg:
        image = decodeJpeg(bytes_, target_);
        break;
    case Format::Tiff:
        image = decodeTiff(bytes_, target_);
        break;
    case Format::JpegXr:
        image = decodeJpegXr(bytes_, target_);
        break;
    case Format::Qt:
        image = decodeWithQt();
        break;
    case Format::Unknown:
        break;
    }
    if (!image.isNull())
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

QImage PictureDecoder::decodeWithQt()
{
    const QByteArray format = reader_.format();
    if ((format == "bmp" && !bmpComplete(bytes_)) || (format == "gif" && !gifComplete(bytes_)))
        return {};
    // Each read() moves an animated GIF on by one frame, so only the first decode() gives its
    // first frame.
    const QImage image = reader_.read();
    if (image.isNull())
        return {};
    // The picture has been read at full size by now; the target only shrinks the result.
    return reduceImage(image, decodedSize(image.size(), target_));
}
