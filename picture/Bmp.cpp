#include "picture/Bmp.h"

#include "picture/LittleEndian.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

// The file header's size: the info header follows it.
constexpr qsizetype kFileHeader = 14;
enum Compression : quint32 { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// Walks a run-length encoded bitmap's codes from `at`: every run stays inside its row, the codes
// end with the end-of-bitmap code before the bytes do, and by then every row was reached (by its
// pixels, an end of line or a jump), as the encoders write it. A file cut short and given an end
// code, or damaged codes, leave rows unreached or run out of the row. Bytes after the end code
// do not count. A row's runs may fill the row's stored width, padded to 32 bits: ImageMagick and
// GraphicsMagick write them so, and Windows and Qt show those pixels clipped.
bool rleCoversBitmap(const QByteArray& bytes, qsizetype at, qint64 width, qint64 height, int bits)
{
    if (width <= 0 || height <= 0 || at < 0)
        return false;
    const qint64 stored = (width * bits + 31) / 32 * 32 / bits;
    qint64 x = 0, y = 0;
    const auto byte = [&](qsizetype i) { return uchar(bytes[i]); };
    while (at + 1 < bytes.size()) {
        const uchar count = byte(at), code = byte(at + 1);
        at += 2;
        if (count > 0) {
            // A run of `count` pixels of one value (two alternating ones in 4 bits a pixel).
            x += count;
            if (x > stored || y >= height)
                return false;
            continue;
        }
        switch (code) {
        case 0: // end of line
            x = 0;
            if (++y > height)
                return false;
            break;
        case 1: // end of bitmap
            return y >= height - 1;
        case 2: // a jump right and up
            if (at + 1 >= bytes.size())
                return false;
            x += byte(at);
            y += byte(at + 1);
            at += 2;
            if (x > width || y > height)
                return false;
            break;
        default: { // `code` pixels as they are, padded to a 16-bit boundary
            const qsizetype literal = bits == 8 ? code : (code + 1) / 2;
            at += (literal + 1) / 2 * 2;
            x += code;
            if (x > stored || y >= height)
                return false;
        }
        }
    }
    return false;
}

// An uncompressed BMP holds every row its header declares; a run-length encoded one ends with its
// end-of-picture code.
bool bmpComplete(const QByteArray& bytes)
{
    // The file header (14 bytes), then an info header that starts with its own size.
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
        return bits == 8 && rleCoversBitmap(bytes, pixelsAt, width, height, 8);
    case kRle4:
        return bits == 4 && rleCoversBitmap(bytes, pixelsAt, width, height, 4);
    default:
        // JPEG or PNG inside a BMP, which Qt does not read, or no compression at all.
        return false;
    }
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

// The bits of each colour channel (red, green, blue) of a 16-bit BMP, from its bit fields or the
// 5-5-5 it has without; nothing for any other BMP.
std::optional<std::array<int, 3>> bmp16ChannelBits(const QByteArray& bytes)
{
    if (compressionOf(bytes, 16) == kRgb)
        return std::array<int, 3>{5, 5, 5};
    const std::optional<std::array<quint32, 4>> masks = bitFieldMasks(bytes, 16);
    if (!masks)
        return std::nullopt;
    return std::array<int, 3>{std::popcount((*masks)[0]), std::popcount((*masks)[1]), std::popcount((*masks)[2])};
}

// A 32-bit BMP whose bit fields give a colour more than eight bits (10-10-10, as HDR tools write
// it): Qt's reader refuses them; the Windows decoder shows them, each channel scaled to eight bits
// to the nearest step. Nothing for any other BMP, or one whose pixels do not lie in the file.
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

// Whether the Windows decoder shows a BMP's alpha: only a 32-bit one with a version 5 header.
// It ignores the alpha of every 16-bit and 32-bit BMP else, since many old files hold
// meaningless bits there (Microsoft, "BMP Format Overview", Windows Imaging Component).
bool bmpAlphaShown(const QByteArray& bytes)
{
    return bytes.size() >= kFileHeader + 16 && little<quint32>(bytes, kFileHeader) == 124
           && little<quint16>(bytes, kFileHeader + 14) == 32;
}

// A channel of `bits` bits that Qt's BMP reader widened to eight by a shift alone (31 became 248),
// widened by repeating its bits instead, as the Windows decoder does (31 becomes 255).
int replicate(int shifted, int bits)
{
    const int value = shifted >> (8 - bits);
    int wide = 0;
    for (int shift = 8 - bits;; shift -= bits) {
        wide |= shift >= 0 ? value << shift : value >> -shift;
        if (shift <= 0)
            break;
    }
    return wide;
}

void widenByReplication(QImage& image, const std::array<int, 3>& bits)
{
    if (std::all_of(bits.begin(), bits.end(), [](int b) { return b < 1 || b >= 8; }))
        return;
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            const int channels[3] = {qRed(p), qGreen(p), qBlue(p)};
            int out[3];
            for (int c = 0; c < 3; ++c)
                out[c] = bits[size_t(c)] >= 1 && bits[size_t(c)] < 8 ? replicate(channels[c], bits[size_t(c)]) : channels[c];
            row[x] = qRgba(out[0], out[1], out[2], qAlpha(p));
        }
    }
}

} // namespace

QImage decodeBmp(const QByteArray& bytes, QImageReader& reader)
{
    if (!bmpComplete(bytes))
        return {};
    const std::optional<QImage> wide = decodeWideBmpFields(bytes);
    QImage image = wide ? *wide : reader.read();
    if (image.isNull())
        return {};
    if (const auto bits = bmp16ChannelBits(bytes))
        widenByReplication(image, *bits);
    if (image.hasAlphaChannel() && !bmpAlphaShown(bytes))
        image = image.convertToFormat(QImage::Format_RGB32);
    return image;
}
