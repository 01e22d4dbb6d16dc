#include "picture/Ico.h"

#include "picture/LittleEndian.h"

#include <optional>
#include <vector>

namespace {

constexpr quint32 kRgb = 0;

// The AND mask of an icon file's first image where that image has 24 bits a pixel: one flag a
// pixel, row after row from the top, true where the pixel is transparent. Nothing for any other
// icon or when the mask is cut short.
std::optional<std::vector<bool>> icoMask24(const QByteArray& bytes, int width, int height)
{
    // ICONDIR (6 bytes), then 16-byte entries; the first entry's image lies at its offset.
    if (bytes.size() < 6 + 16 || width <= 0 || height <= 0)
        return std::nullopt;
    const quint32 offset = little<quint32>(bytes, 6 + 12);
    if (qsizetype(offset) + 40 > bytes.size() || little<quint32>(bytes, offset) != 40)
        return std::nullopt;
    // A BMP's info header, its height the image's and the mask's together.
    if (little<qint32>(bytes, offset + 4) != width || little<qint32>(bytes, offset + 8) != 2 * height
        || little<quint16>(bytes, offset + 14) != 24 || little<quint32>(bytes, offset + 16) != kRgb)
        return std::nullopt;
    const qsizetype colourRow = (qsizetype(width) * 3 + 3) / 4 * 4;
    const qsizetype maskRow = (qsizetype(width) + 31) / 32 * 4;
    const qsizetype maskAt = qsizetype(offset) + 40 + colourRow * height;
    if (maskAt + maskRow * height > bytes.size())
        return std::nullopt;
    std::vector<bool> transparent(size_t(width) * size_t(height));
    // Stored bottom row first.
    for (int y = 0; y < height; ++y) {
        const char* row = bytes.constData() + maskAt + maskRow * (height - 1 - y);
        for (int x = 0; x < width; ++x)
            transparent[size_t(y) * size_t(width) + size_t(x)] = (uchar(row[x / 8]) >> (7 - x % 8)) & 1;
    }
    return transparent;
}

void applyMask(QImage& image, const std::vector<bool>& transparent)
{
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (transparent[size_t(y) * size_t(image.width()) + size_t(x)])
                row[x] = qRgba(0, 0, 0, 0);
    }
}

} // namespace

QImage decodeIco(const QByteArray& bytes, QImageReader& reader)
{
    QImage image = reader.read();
    if (!image.isNull())
        if (const auto mask = icoMask24(bytes, image.width(), image.height()))
            applyMask(image, *mask);
    return image;
}
