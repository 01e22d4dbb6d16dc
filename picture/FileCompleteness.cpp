#include "picture/FileCompleteness.h"

#include <QRect>
#include <algorithm>
#include <array>
#include <optional>
#include <QtEndian>
#include <cstdlib>

namespace {

template <class T> T little(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<T>(bytes.constData() + at);
}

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
        return bits == 8 && rleCoversBitmap(bytes, pixelsAt, width, height, 8);
    case kRle4:
        return bits == 4 && rleCoversBitmap(bytes, pixelsAt, width, height, 4);
    default:
        // JPEG or PNG inside a BMP, which Qt does not read, or no compression at all.
        return false;
    }
}

namespace {

// LZW codes take at least 3 bits and stand for at most 4096 pixels each: no GIF's bytes can hold
// more pixels than this many per byte.
constexpr qint64 kMostGifPixelsPerByte = 4096 * 8 / 3;

// The bytes of a GIF, read in its blocks.
class GifBlocks {
public:
    explicit GifBlocks(const QByteArray& bytes) : bytes_(bytes) {}

    bool has(qsizetype n) const { return at_ + n <= bytes_.size(); }
    uchar byte() { return uchar(bytes_[at_++]); }
    quint16 word()
    {
        const quint16 w = little<quint16>(bytes_, at_);
        at_ += 2;
        return w;
    }
    void skip(qsizetype n) { at_ += n; }
    qsizetype at() const { return at_; }

    // A chain of sub-blocks up to the empty one, its data joined; nothing when the bytes end first.
    std::optional<QByteArray> subBlocks()
    {
        QByteArray data;
        while (has(1)) {
            const uchar size = byte();
            if (size == 0)
                return data;
            if (!has(size))
                return std::nullopt;
            data.append(bytes_.constData() + at_, size);
            at_ += size;
        }
        return std::nullopt;
    }

private:
    const QByteArray& bytes_;
    qsizetype at_ = 0;
};

// How many pixels an LZW code stream of `minimumCodeSize` stands for, up to its end code or the
// end of its data; nothing when a code names an entry the dictionary cannot have yet (damage).
std::optional<qint64> lzwPixels(const QByteArray& data, int minimumCodeSize)
{
    if (minimumCodeSize < 2 || minimumCodeSize > 11)
        return std::nullopt;
    const int clear = 1 << minimumCodeSize, end = clear + 1;
    // Each dictionary entry's length in pixels: all a count needs.
    std::array<quint16, 4096> length{};
    for (int c = 0; c < clear; ++c)
        length[size_t(c)] = 1;
    int next = clear + 2, codeSize = minimumCodeSize + 1, previous = -1;
    qint64 pixels = 0;
    quint32 buffer = 0;
    int buffered = 0;
    qsizetype at = 0;
    for (;;) {
        while (buffered < codeSize && at < data.size()) {
            buffer |= quint32(uchar(data[at++])) << buffered;
            buffered += 8;
        }
        if (buffered < codeSize)
            return pixels;
        const int code = int(buffer & ((1u << codeSize) - 1));
        buffer >>= codeSize;
        buffered -= codeSize;
        if (code == clear) {
            next = clear + 2;
            codeSize = minimumCodeSize + 1;
            previous = -1;
            continue;
        }
        if (code == end)
            return pixels;
        if (code > next || (code == next && previous < 0))
            return std::nullopt;
        const int produced = code == next ? length[size_t(previous)] + 1 : length[size_t(code)];
        if (previous >= 0 && next < 4096) {
            length[size_t(next)] = quint16(length[size_t(previous)] + 1);
            ++next;
            if (next == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        pixels += produced;
        previous = code;
    }
}

} // namespace

bool gifComplete(const QByteArray& bytes)
{
    GifBlocks gif(bytes);
    if (!gif.has(13) || !bytes.startsWith("GIF8"))
        return false;
    gif.skip(6);
    // One at a time: the order in which a call's arguments are read is not defined.
    const int screenWidth = gif.word();
    const int screenHeight = gif.word();
    const QRect screen(0, 0, screenWidth, screenHeight);
    const uchar flags = gif.byte();
    gif.skip(2 + ((flags & 0x80) ? 3 * (qsizetype(2) << (flags & 7)) : 0));
    const qint64 most = qint64(bytes.size()) * kMostGifPixelsPerByte;
    bool framed = false;
    // Every block up to the trailer: extensions, and pictures whose code streams must be sound,
    // hold their pixels, and lie on the screen. Bytes after the trailer do not count.
    while (gif.has(1)) {
        const uchar introducer = gif.byte();
        if (introducer == ';')
            return framed;
        if (introducer == '!') {
            if (!gif.has(1))
                return false;
            gif.skip(1);
            if (!gif.subBlocks())
                return false;
            continue;
        }
        if (introducer != ',' || !gif.has(10))
            return false;
        std::array<int, 4> place{};
        for (int& v : place)
            v = gif.word();
        const QRect frame(place[0], place[1], place[2], place[3]);
        const uchar frameFlags = gif.byte();
        if (frameFlags & 0x80)
            gif.skip(3 * (qsizetype(2) << (frameFlags & 7)));
        if (!gif.has(1))
            return false;
        const int minimumCodeSize = gif.byte();
        const qint64 declared = qint64(frame.width()) * frame.height();
        // Qt's reader paints the first frame, the one shown, on a canvas of the screen's size; one
        // that reaches past the screen is damage, and a large one from few bytes would make Qt
        // fill a huge canvas. Later frames are never painted: ImageMagick writes frames of an
        // animation larger than its screen, and Windows shows its first frame.
        if (frame.isEmpty() || declared > most || qint64(screen.width()) * screen.height() > most
            || (!framed && !screen.contains(frame)))
            return false;
        const std::optional<QByteArray> data = gif.subBlocks();
        if (!data)
            return false;
        const std::optional<qint64> pixels = lzwPixels(*data, minimumCodeSize);
        if (!pixels || *pixels < declared)
            return false;
        framed = true;
    }
    return false;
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
