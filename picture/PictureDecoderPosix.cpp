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

// Every signature the decoders know fits in this many bytes.
constexpr qsizetype kSignatureBytes = 8;

Format recognise(QByteArrayView head)
{
    return isPng(head) ? Format::Png : isJpeg(head) ? Format::Jpeg : isTiff(head) ? Format::Tiff
         : isJpegXr(head)                          ? Format::JpegXr
                                                   : Format::Qt;
}

} // namespace

struct PictureDecoder::Impl {
    Impl(PictureInput& input, QSize target) : input(input), target(target) {}

    PictureInput& input;
    QSize target;
    Format format = Format::Unknown;
    QBuffer buffer;
    QImageReader reader;

    QImage decodeWithQt();
};

PictureDecoder::PictureDecoder(PictureInput& input, QSize target) : impl_(std::make_unique<Impl>(input, target))
{
    impl_->format = recognise(input.head(kSignatureBytes));
    if (impl_->format != Format::Qt)
        return;
    // Qt's readers take the whole file, and their plugin must be loaded now: it is read here.
    impl_->buffer.setData(input.all());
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
        image = decodePng(impl_->input, impl_->target);
        break;
    case Format::Jpeg:
        image = decodeJpeg(impl_->input, impl_->target);
        break;
    case Format::Tiff:
        image = decodeTiff(impl_->input.all(), impl_->target);
        break;
    case Format::JpegXr:
        image = decodeJpegXr(impl_->input.all(), impl_->target);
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
    const QByteArray& bytes = input.all();
    if ((name == "bmp" && !bmpComplete(bytes)) || (name == "gif" && !gifComplete(bytes)))
        return {};
    const QImage image = reader.read();
    if (image.isNull() || image.width() > kLargestSourceSide || image.height() > kLargestSourceSide)
        return {};
    return reduceImage(image, decodedSize(image.size(), target));
}
