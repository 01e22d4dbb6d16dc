#include "picture/PictureDecoder.h"

#include "picture/AreaScaler.h"
#include "picture/DecodedSize.h"
#include "picture/Jpeg.h"
#include "picture/JpegXr.h"
#include "picture/Png.h"
#include "picture/Tiff.h"
#include "picture/FileCompleteness.h"

#include <QBuffer>
#include <QImageReader>

namespace {

enum class Format { Png, Jpeg, Tiff, JpegXr, Qt, Unknown };

Format recognise(const QByteArray& bytes)
{
    return isPng(bytes) ? Format::Png : isJpeg(bytes) ? Format::Jpeg : isTiff(bytes) ? Format::Tiff
         : isJpegXr(bytes)                            ? Format::JpegXr
                                                      : Format::Qt;
}

} // namespace

struct PictureDecoder::Impl {
    // Implicitly shared: the decoder keeps the caller's bytes alive without copying them.
    QByteArray bytes;
    QSize target;
    Format format;
    QBuffer buffer;
    QImageReader reader;

    QImage decodeWithQt();
};

PictureDecoder::PictureDecoder(const QByteArray& bytes, QSize target) : impl_(std::make_unique<Impl>())
{
    impl_->bytes = bytes;
    impl_->target = target;
    impl_->format = recognise(bytes);
    if (impl_->format != Format::Qt)
        return;
    impl_->buffer.setData(impl_->bytes);
    impl_->buffer.open(QIODevice::ReadOnly);
    impl_->reader.setDevice(&impl_->buffer);
    impl_->reader.setDecideFormatFromContent(true);
    // Asking for the format makes the reader pick and load its plugin now.
    static const QList<QByteArray> accepted = {"bmp", "gif", "ico"};
    if (!accepted.contains(impl_->reader.format()))
        impl_->format = Format::Unknown;
}

PictureDecoder::~PictureDecoder() = default;

QImage PictureDecoder::decode()
{
    QImage image;
    switch (impl_->format) {
    case Format::Png:
        image = decodePng(impl_->bytes, impl_->target);
        break;
    case Format::Jpeg:
        image = decodeJpeg(impl_->bytes, impl_->target);
        break;
    case Format::Tiff:
        image = decodeTiff(impl_->bytes, impl_->target);
        break;
    case Format::JpegXr:
        image = decodeJpegXr(impl_->bytes, impl_->target);
        break;
    case Format::Qt:
        image = impl_->decodeWithQt();
        break;
    case Format::Unknown:
        break;
    }
    if (!image.isNull())
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

QImage PictureDecoder::Impl::decodeWithQt()
{
    const QByteArray name = reader.format();
    if ((name == "bmp" && !bmpComplete(bytes)) || (name == "gif" && !gifComplete(bytes)))
        return {};
    const QImage image = reader.read();
    if (image.isNull() || image.width() > kLargestSourceSide || image.height() > kLargestSourceSide)
        return {};
    return reduceImage(image, decodedSize(image.size(), target));
}
