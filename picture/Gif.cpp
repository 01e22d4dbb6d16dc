#include "picture/Gif.h"

#include "picture/LittleEndian.h"

#include <QRect>
#include <array>
#include <optional>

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

} // namespace

QImage decodeGif(const QByteArray& bytes, QImageReader& reader)
{
    return gifComplete(bytes) ? reader.read() : QImage();
}
