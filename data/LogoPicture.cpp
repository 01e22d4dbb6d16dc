#include "data/LogoPicture.h"

#include "core/StationError.h"
#include "data/JpegXr.h"

#include <QBuffer>
#include <QImageReader>

namespace {

[[noreturn]] void loadingFailed()
{
    throw StationError(QStringLiteral("Loading bitmap failed."));
}

QSize fitted(QSize size)
{
    if (size.width() <= kLargestBitmapSide && size.height() <= kLargestBitmapSide)
        return size;
    return size.scaled(kLargestBitmapSide, kLargestBitmapSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

} // namespace

QImage decodeLogoPicture(const QByteArray& bytes)
{
    if (isJpegXr(bytes)) {
        QImage image = decodeJpegXr(bytes);
        if (image.isNull())
            loadingFailed();
        const QSize size = fitted(image.size());
        return size == image.size() ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    static const QList<QByteArray> accepted = {"bmp", "png", "jpeg", "jpg", "gif", "tiff", "tif", "ico"};
    if (!accepted.contains(reader.format()))
        loadingFailed();
    const QSize size = reader.size();
    if (size.isValid() && fitted(size) != size)
        reader.setScaledSize(fitted(size));
    QImage image = reader.read();
    if (image.isNull())
        loadingFailed();
    // Readers that cannot scale while decoding hand back the full picture.
    if (fitted(image.size()) != image.size())
        image = image.scaled(fitted(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage clearedPicture(QSize size)
{
    QImage image(size.isValid() ? size : QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}
