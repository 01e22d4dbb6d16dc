// The module of the formats read whole (see WholeFileDecoder.h).
#include "picture/DecodedSize.h"
#include "picture/FileCompleteness.h"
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

private:
    const QByteArray& bytes_;
};

// Qt's readers for BMP, GIF and ICO, which hold their pixels nearly uncompressed: decoded whole
// under Qt's allocation limit, then reduced.
class QtReaderDecoder : public WholeFileDecoder {
public:
    explicit QtReaderDecoder(const QByteArray& bytes) : bytes_(bytes)
    {
        QImageReader::setAllocationLimit(kDecodeAllocationLimitMb);
        buffer_.setData(bytes_);
        buffer_.open(QIODevice::ReadOnly);
        reader_.setDevice(&buffer_);
        reader_.setDecideFormatFromContent(true);
        // Asking for the format makes the reader pick and load its plugin now.
        format_ = reader_.format();
    }

    bool accepted() const { return format_ == "bmp" || format_ == "gif" || format_ == "ico"; }

    Pixels decode(QSize target) override
    {
        if ((format_ == "bmp" && !bmpComplete(bytes_)) || (format_ == "gif" && !gifComplete(bytes_)))
            return {};
        const QImage image = reader_.read();
        if (image.isNull() || image.width() > kLargestSourceSide || image.height() > kLargestSourceSide)
            return {};
        return reduceImage(image, decodedSize(image.size(), target));
    }

private:
    const QByteArray& bytes_;
    QBuffer buffer_;
    QImageReader reader_;
    QByteArray format_;
};

} // namespace

extern "C" Q_DECL_EXPORT WholeFileDecoder* nembrinMakeWholeFileDecoder(const QByteArray& bytes)
{
    if (isTiff(bytes))
        return new OwnDecoder<decodeTiff>(bytes);
    if (isJpegXr(bytes))
        return new OwnDecoder<decodeJpegXr>(bytes);
    auto decoder = std::make_unique<QtReaderDecoder>(bytes);
    return decoder->accepted() ? decoder.release() : nullptr;
}
