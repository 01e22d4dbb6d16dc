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

constexpr qsizetype kFileHeader = 14;
constexpr quint32 kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;

// The compression of a BMP of `bits` bits a pixel with an info header Windows has defined since
// 3.0; nothing for another depth or header.
std::optional<quint32> compressionOf(const QByteArray& bytes, int bits)
{
    if (bytes.size() < kFileHeader + 40 || little<quint32>(bytes, kFileHeader) < 40
        || little<quint16>(bytes, kFileHeader + 14) != bits)
        return std::nullopt;
    return little<quint32>(bytes, kFileHeader + 16);
}

// The red, green, blue and alpha masks of a BMP of `bits` bits a pixel that has bit fields. They
// follow a 40-byte header, or lie inside a longer one at the same place; alpha's comes fourth where
// the header holds it or the compression says so (0 otherwise). Nothing for a BMP without.
std::optional<std::array<quint32, 4>> bitFieldMasks(const QByteArray& bytes, int bits)
{
    const std::optional<quint32> compression = compressionOf(bytes, bits);
    if (!compression || (*compression != kBitFields && *compression != kAlphaBitFields)
        || bytes.size() < kFileHeader + 40 + 12)
        return std::nullopt;
    std::array<quint32, 4> masks{};
    for (int c = 0; c < 3; ++c)
        masks[size_t(c)] = little<quint32>(bytes, kFileHeader + 40 + 4 * c);
    if ((little<quint32>(bytes, kFileHeader) >= 56 || *compression == kAlphaBitFields)
        && bytes.size() >= kFileHeader + 40 + 16)
        masks[3] = little<quint32>(bytes, kFileHeader + 40 + 12);
    return masks;
}

} // namespace

std::optional<std::array<int, 3>> bmp16ChannelBits(const QByteArray& bytes)
{
    if (compressionOf(bytes, 16) == kRgb)
        return std::array<int, 3>{5, 5, 5};
    const std::optional<std::array<quint32, 4>> masks = bitFieldMasks(bytes, 16);
    if (!masks)
        return std::nullopt;
    return std::array<int, 3>{std::popcount((*masks)[0]), std::popcount((*masks)[1]), std::popcount((*masks)[2])};
}

std::optional<QImage> decodeWideBmpFields(const QByteArray& bytes)
{
    const std::optional<std::array<quint32, 4>> masks = bitFieldMasks(bytes, 32);
    if (!masks)
        return std::nullopt;
    std::array<Channel, 4> channels{};
    for (size_t c = 0; c < channels.size(); ++c)
        channels[c].mask = (*masks)[c];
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

bool bmpAlphaShown(const QByteArray& bytes)
{
    return bytes.size() >= kFileHeader + 16 && little<quint32>(bytes, kFileHeader) == 124
           && little<quint16>(bytes, kFileHeader + 14) == 32;
}
