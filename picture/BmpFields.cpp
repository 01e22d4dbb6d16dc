#include "picture/BmpFields.h"

#include <QtEndian>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>

namespace {

template <class T> T little(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<T>(bytes.constData() + at);
}

// One channel's mask: where its bits lie and how many there are.
struct Channel {
    quint32 mask = 0;

    int shift() const { return mask ? std::countr_zero(mask) : 0; }
    int bits() const { return std::popcount(mask); }
    // A contiguous run of at most 16 bits, or no channel at all.
    bool usable() const { return mask == 0 || ((mask >> shift()) & ((mask >> shift()) + 1)) == 0; }
    int value(quint32 pixel, int absent) const
    {
        if (!mask)
            return absent;
        const quint64 most = (quint64(1) << bits()) - 1;
        return int((((pixel & mask) >> shift()) * 255 + most / 2) / most);
    }
};

} // namespace

std::optional<QImage> decodeWideBmpFields(const QByteArray& bytes)
{
    constexpr qsizetype kFileHeader = 14;
    constexpr quint32 kBitFields = 3, kAlphaBitFields = 6;
    if (bytes.size() < kFileHeader + 40 + 12)
        return std::nullopt;
    const quint32 infoSize = little<quint32>(bytes, kFileHeader);
    const quint32 compression = little<quint32>(bytes, kFileHeader + 16);
    if (infoSize < 40 || little<quint16>(bytes, kFileHeader + 14) != 32
        || (compression != kBitFields && compression != kAlphaBitFields))
        return std::nullopt;
    // The masks follow a 40-byte header, or lie inside a longer one at the same place; alpha's
    // comes fourth where the header holds it or the compression says so.
    std::array<Channel, 4> channels{};
    for (int c = 0; c < 3; ++c)
        channels[size_t(c)].mask = little<quint32>(bytes, kFileHeader + 40 + 4 * c);
    if ((infoSize >= 56 || compression == kAlphaBitFields) && bytes.size() >= kFileHeader + 40 + 16)
        channels[3].mask = little<quint32>(bytes, kFileHeader + 40 + 12);
    bool wide = false;
    for (const Channel& c : channels) {
        if (!c.usable() || c.bits() > 16)
            return std::nullopt;
        wide = wide || c.bits() > 8;
    }
    if (!wide)
        return std::nullopt;
    const qint32 width = little<qint32>(bytes, kFileHeader + 4);
    const qint32 height = little<qint32>(bytes, kFileHeader + 8);
    const qsizetype pixelsAt = little<quint32>(bytes, 10);
    if (width <= 0 || height == 0 || height == std::numeric_limits<qint32>::min() || width > 32767
        || std::abs(height) > 32767)
        return std::nullopt;
    const qsizetype rows = std::abs(height);
    const qsizetype rowBytes = qsizetype(width) * 4;
    if (pixelsAt < kFileHeader + 40 || pixelsAt > bytes.size() || rows > (bytes.size() - pixelsAt) / rowBytes)
        return std::nullopt;
    QImage image(width, int(rows), QImage::Format_ARGB32);
    if (image.isNull())
        return std::nullopt;
    for (qsizetype y = 0; y < rows; ++y) {
        // Stored bottom row first unless the height is negative.
        const qsizetype stored = height > 0 ? rows - 1 - y : y;
        const char* row = bytes.constData() + pixelsAt + stored * rowBytes;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (qint32 x = 0; x < width; ++x) {
            const quint32 pixel = qFromLittleEndian<quint32>(row + 4 * x);
            out[x] = qRgba(channels[0].value(pixel, 0), channels[1].value(pixel, 0), channels[2].value(pixel, 0),
                           channels[3].value(pixel, 255));
        }
    }
    return image;
}
