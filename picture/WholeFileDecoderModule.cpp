// The module of the formats read whole (see WholeFileDecoder.h).
#include "picture/BmpFields.h"
#include "picture/DecodedSize.h"
#include "picture/Failure.h"
#include "picture/FileCompleteness.h"
#include "picture/JpegXr.h"
#include "picture/ReduceImage.h"
#include "picture/Tiff.h"
#include "picture/WholeFileDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <array>
#include <vector>
#include <memory>

namespace {

// Qt refuses pictures above 128 MB by default; the decoding process may use 1 GiB in all, and a
// decoded picture must leave room for the file's bytes and the reduced copy.
constexpr int kDecodeAllocationLimitMb = 512;

// A format with a decoder of its own.
template <Pixels (*Decode)(const QByteArray&, QSize)> class OwnDecoder : public WholeFileDecoder {
public:
    explicit OwnDecoder(const QByteArray& bytes) : bytes_(bytes) {}
    Pixels decode(QSize target) override { return Decode(bytes_, target); }
    const char* reason() const override { return decoderError(); }

private:
    const QByteArray& bytes_;
};

// The formats Qt's readers decode here, told apart by their own signatures: the bytes never go
// through Qt's format detection, which would run every installed plugin's check over them.
QByteArray qtFormatOf(QByteArrayView head)
{
    if (head.startsWith("BM"))
        return "bmp";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    // ICONDIR: reserved 0, type 1 (an icon, not a cursor), at least one image.
    if (head.size() >= 6 && head.startsWith(QByteArrayView("\0\0\1\0", 4)) && (head[4] != 0 || head[5] != 0))
        return "ico";
    return {};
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

// Qt's readers for BMP, GIF and ICO, which hold their pixels nearly uncompressed: decoded whole
// under Qt's allocation limit, then reduced. The reader for the format is readied here, before
// the system-call filter stands (its plugin must be loaded), without looking at the bytes: only
// decode(), under the filter, lets it read them.
class QtReaderDecoder : public WholeFileDecoder {
public:
    QtReaderDecoder(const QByteArray& bytes, const QByteArray& format) : bytes_(bytes), format_(format)
    {
        QImageReader::setAllocationLimit(kDecodeAllocationLimitMb);
        buffer_.setData(bytes_);
        buffer_.open(QIODevice::ReadOnly);
        reader_.setDevice(&buffer_);
        reader_.setFormat(format_);
        reader_.setAutoDetectImageFormat(false);
        reader_.setDecideFormatFromContent(false);
        // Makes the reader create its handler (loading the format's plugin) without reading.
        reader_.supportsOption(QImageIOHandler::Size);
    }

    Pixels decode(QSize target) override
    {
        if ((format_ == "bmp" && !bmpComplete(bytes_)) || (format_ == "gif" && !gifComplete(bytes_)))
            return {};
        std::optional<QImage> wide;
        if (format_ == "bmp")
            wide = decodeWideBmpFields(bytes_);
        QImage image = wide ? *wide : reader_.read();
        if (image.isNull() || image.width() > kLargestSourceSide || image.height() > kLargestSourceSide)
            return {};
        if (format_ == "bmp") {
            if (const auto bits = bmp16ChannelBits(bytes_))
                widenByReplication(image, *bits);
            if (image.hasAlphaChannel() && !bmpAlphaShown(bytes_))
                image = image.convertToFormat(QImage::Format_RGB32);
        }
        // Qt's icon reader shows a 24-bit icon opaque; its transparency is in its AND mask.
        if (format_ == "ico")
            if (const auto mask = icoMask24(bytes_, image.width(), image.height()))
                applyMask(image, *mask);
        return reduceImage(image, decodedSize(image.size(), target));
    }
    const char* reason() const override { return ""; }

private:
    const QByteArray& bytes_;
    QByteArray format_;
    QBuffer buffer_;
    QImageReader reader_;
};

} // namespace

extern "C" Q_DECL_EXPORT WholeFileDecoder* nembrinMakeWholeFileDecoder(const QByteArray& bytes)
{
    if (isTiff(bytes))
        return new OwnDecoder<decodeTiff>(bytes);
    if (isJpegXr(bytes))
        return new OwnDecoder<decodeJpegXr>(bytes);
    const QByteArray format = qtFormatOf(bytes);
    return format.isEmpty() ? nullptr : new QtReaderDecoder(bytes, format);
}
