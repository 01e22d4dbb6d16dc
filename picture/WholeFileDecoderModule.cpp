// The module of the formats read whole (see WholeFileDecoder.h).
#include "picture/Bmp.h"
#include "picture/DecodedSize.h"
#include "picture/Failure.h"
#include "picture/Gif.h"
#include "picture/Ico.h"
#include "picture/JpegXr.h"
#include "picture/ReduceImage.h"
#include "picture/Tiff.h"
#include "picture/WholeFileDecoder.h"

#include <QBuffer>
#include <QImageReader>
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
        const QImage image = format_ == "bmp"   ? decodeBmp(bytes_, reader_)
                             : format_ == "gif" ? decodeGif(bytes_, reader_)
                                                : decodeIco(bytes_, reader_);
        if (image.isNull() || image.width() > kLargestSourceSide || image.height() > kLargestSourceSide)
            return {};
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
