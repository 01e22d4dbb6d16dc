#include "data/picture/PictureDecoder.h"

#include "data/picture/JpegXr.h"

namespace {

QSize fitted(QSize size)
{
    if (size.width() <= kLargestBitmapSide && size.height() <= kLargestBitmapSide)
        return size;
    return size.scaled(kLargestBitmapSide, kLargestBitmapSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

} // namespace

PictureDecoder::PictureDecoder(const QByteArray& bytes) : bytes_(bytes), jpegXr_(isJpegXr(bytes))
{
    buffer_.setData(bytes_);
    buffer_.open(QIODevice::ReadOnly);
    reader_.setDevice(&buffer_);
    reader_.setDecideFormatFromContent(true);
    static const QList<QByteArray> accepted = {"bmp", "png", "jpeg", "jpg", "gif", "tiff", "tif", "ico"};
    // Asking for the format makes the reader pick and load its plugin now.
    accepted_ = jpegXr_ || accepted.contains(reader_.format());
}

QImage PictureDecoder::decode()
{
    if (!accepted_)
        return {};
    QImage image;
    if (jpegXr_) {
        image = decodeJpegXr(bytes_);
    } else {
        const QSize size = reader_.size();
        if (size.isValid() && fitted(size) != size)
            reader_.setScaledSize(fitted(size));
        image = reader_.read();
    }
    // Readers that cannot scale while decoding hand back the full picture.
    if (!image.isNull() && fitted(image.size()) != image.size())
        image = image.scaled(fitted(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}
