#include "picture/FileCompleteness.h"

#include <QRect>
#include <algorithm>
#include <bit>
#include <optional>
#include <QtEndian>
#include <cstdlib>

namespace {

template <class T> T little(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<T>(bytes.constData() + at);
}

enum Compression : quint32 { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

} // namespace

bool bmpComplete(const QByteArray& bytes)
{
    // The file header (14 bytes), then an info header that starts with its own size.
    constexpr qsizetype kFileHeader = 14;
    if (bytes.size() < kFileHeader + 4)
        return false;
    const qsizetype pixelsAt = little<quint32>(bytes, 10);
    const quint32 infoSize = little<quint32>(bytes, kFileHeader);
    qint64 width = 0, height = 0, bits = 0;
    quint32 compression = kRgb;
    if (infoSize == 12) {
        // The old OS/2 header: 16-bit sides, never compressed.
        if (bytes.size() < kFileHeader + 12)
            return false;
        width = little<quint16>(bytes, kFileHeader + 4);
        height = little<quint16>(bytes, kFileHeader + 6);
        bits = little<quint16>(bytes, kFileHeader + 10);
    } else {
        // The info headers Windows has defined since 3.0; anything else is no BMP.
        if (infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 && infoSize != 124)
            return false;
        if (bytes.size() < kFileHeader + 20)
            return false;
        width = little<qint32>(bytes, kFileHeader + 4);
        height = std::llabs(little<qint32>(bytes, kFileHeader + 8));
        bits = little<quint16>(bytes, kFileHeader + 14);
        compression = little<quint32>(bytes, kFileHeader + 16);
    }
    switch (compression) {
    case kRgb:
    case kBitFields:
    case kAlphaBitFields: {
        const qint64 rowBytes = (width * bits + 31) / 32 * 4;
        // Divided rather than multiplied: a declared height times a row of gigabytes overflows.
        return width > 0 && rowBytes > 0 && pixelsAt <= bytes.size()
               && height <= (bytes.size() - pixelsAt) / rowBytes;
    }
    case kRle8:
    case kRle4:
        return bytes.endsWith(QByteArray("\0\1", 2));
    default:
        // JPEG or PNG inside a BMP, which Qt does not read, or no compression at all.
        return false;
    }
}

namespace {

// LZW codes take at least 3 bits and stand for at most 4096 pixels each: no GIF's bytes can hold
// more pixels than this many per byte.
constexpr qint64 kMostGifPixelsPerByte = 4096 * 8 / 3;

// The place of the first picture in a GIF: its image descriptor's, after the extensions before it.
std::optional<QRect> firstGifFrame(const QByteArray& bytes)
{
    constexpr qsizetype kHeader = 13;
    if (bytes.size() < kHeader)
        return std::nullopt;
    const uchar flags = uchar(bytes[10]);
    qsizetype at = kHeader + ((flags & 0x80) ? 3 * (qsizetype(2) << (flags & 7)) : 0);
    while (at < bytes.size() && bytes[at] == '!') {
        // An extension: its label, then sub-blocks up to an empty one.
        at += 2;
        while (at < bytes.size() && bytes[at] != 0)
            at += uchar(bytes[at]) + 1;
        ++at;
    }
    if (at + 9 > bytes.size() || bytes[at] != ',')
        return std::nullopt;
    return QRect(little<quint16>(bytes, at + 1), little<quint16>(bytes, at + 3), little<quint16>(bytes, at + 5),
                 little<quint16>(bytes, at + 7));
}

} // namespace

bool gifComplete(const QByteArray& bytes)
{
    if (!bytes.endsWith(';') || bytes.size() < 10)
        return false;
    const qint64 most = qint64(bytes.size()) * kMostGifPixelsPerByte;
    const QRect screen(0, 0, little<quint16>(bytes, 6), little<quint16>(bytes, 8));
    const std::optional<QRect> frame = firstGifFrame(bytes);
    if (!frame)
        return false;
    // Qt's reader paints the frame on a canvas that covers the screen and the frame wherever it
    // lies: a small frame far outside a small screen makes a huge canvas.
    const qint64 canvasWidth = std::max<qint64>(screen.width(), qint64(frame->x()) + frame->width());
    const qint64 canvasHeight = std::max<qint64>(screen.height(), qint64(frame->y()) + frame->height());
    return qint64(frame->width()) * frame->height() <= most && canvasWidth * canvasHeight <= most;
}

std::optional<std::array<int, 3>> bmp16ChannelBits(const QByteArray& bytes)
{
    constexpr qsizetype kFileHeader = 14;
    if (bytes.size() < kFileHeader + 40)
        return std::nullopt;
    const quint32 infoSize = little<quint32>(bytes, kFileHeader);
    if (infoSize < 40 || little<quint16>(bytes, kFileHeader + 14) != 16)
        return std::nullopt;
    const quint32 compression = little<quint32>(bytes, kFileHeader + 16);
    if (compression == kRgb)
        return std::array<int, 3>{5, 5, 5};
    if (compression != kBitFields && compression != kAlphaBitFields)
        return std::nullopt;
    // The masks follow a 40-byte header and lie inside a longer one, at the same place.
    if (bytes.size() < kFileHeader + 40 + 12)
        return std::nullopt;
    std::array<int, 3> bits{};
    for (int c = 0; c < 3; ++c)
        bits[size_t(c)] = std::popcount(little<quint32>(bytes, kFileHeader + 40 + 4 * c));
    return bits;
}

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
