#include "picture/JpegXr.h"

#include "picture/DecodedSize.h"
#include "picture/ReduceImage.h"

#include <JXRGlue.h>
#include <QtEndian>
#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Owners for libjxr's objects, which release through function pointers of their own.
struct Stream {
    WMPStream* p = nullptr;
    ~Stream() { if (p) p->Close(&p); }
};
struct Decoder {
    PKImageDecode* p = nullptr;
    ~Decoder() { if (p) p->Release(&p); }
};
struct Factory {
    PKCodecFactory* p = nullptr;
    ~Factory() { if (p) p->Release(&p); }
};
struct Converter {
    PKFormatConverter* p = nullptr;
    ~Converter() { if (p) p->Release(&p); }
};

// The alpha plane's byte count as the container's first directory gives it (tag ALPHA_BYTE_COUNT,
// 0xBCC3). Nothing when the file has no such entry or the directory does not lie in the file.
std::optional<quint32> alphaByteCount(const QByteArray& bytes)
{
    constexpr quint16 kAlphaByteCount = 0xBCC3;
    if (bytes.size() < 8)
        return std::nullopt;
    const qsizetype directory = qFromLittleEndian<quint32>(bytes.constData() + 4);
    if (directory < 8 || directory + 2 > bytes.size())
        return std::nullopt;
    const int entries = qFromLittleEndian<quint16>(bytes.constData() + directory);
    for (int i = 0; i < entries; ++i) {
        const qsizetype entry = directory + 2 + qsizetype(i) * 12;
        if (entry + 12 > bytes.size())
            return std::nullopt;
        if (qFromLittleEndian<quint16>(bytes.constData() + entry) == kAlphaByteCount)
            return qFromLittleEndian<quint32>(bytes.constData() + entry + 8);
    }
    return std::nullopt;
}

// Whether the image data the container points at lies inside the file: libjxr decodes a cut-off
// stream without complaint, showing garbage where data is missing, the alpha plane's too. The
// alpha plane's count is a byte count as the format defines it, but libjxr's own encoder writes
// where the plane ends instead (the file's size): either reading must end inside the file.
bool complete(const WmpDEMisc& misc, const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    if (misc.uImageByteCount == 0 || qsizetype(misc.uImageOffset) + qsizetype(misc.uImageByteCount) > size)
        return false;
    if (misc.uAlphaOffset == 0)
        return true;
    const qsizetype offset = misc.uAlphaOffset;
    const std::optional<quint32> count = alphaByteCount(bytes);
    return count && *count > 0 && (offset + qsizetype(*count) <= size || (*count > offset && *count <= size));
}

} // namespace

bool isJpegXr(QByteArrayView head)
{
    return head.startsWith(QByteArrayView("II\xBC", 3));
}

Pixels decodeJpegXr(const QByteArray& bytes, QSize targetSize)
{
    // The memory stream only reads; libjxr's signature just lacks the const.
    Stream stream;
    if (Failed(CreateWS_Memory(&stream.p, const_cast<char*>(bytes.constData()), size_t(bytes.size()))))
        return {};
    Decoder decoder;
    if (Failed(PKImageDecode_Create_WMP(&decoder.p)) || Failed(decoder.p->Initialize(decoder.p, stream.p))
        || !complete(decoder.p->WMP.wmiDEMisc, bytes))
        return {};
    I32 width = 0, height = 0;
    // Sides past kLargestSourceSide are refused first, so that the size sums below cannot overflow.
    if (Failed(decoder.p->GetSize(decoder.p, &width, &height)) || width <= 0 || height <= 0
        || width > kLargestSourceSide || height > kLargestSourceSide)
        return {};
    Factory factory;
    Converter converter;
    if (Failed(PKCreateCodecFactory(&factory.p, WMP_SDK_VERSION))
        || Failed(factory.p->CreateFormatConverter(&converter.p)))
        return {};

    // With alpha, alpha is decoded too, whether the file keeps it as a plane of its own or
    // interleaved with the colours: the library decodes the colours only unless told, and the
    // alpha bytes would stay whatever the buffer held (zero: a fully transparent picture).
    PKPixelInfo source{};
    source.pGUIDPixFmt = &decoder.p->guidPixFormat;
    if (Failed(PixelFormatLookup(&source, LOOKUP_FORWARD)) || source.cbitUnit == 0)
        return {};
    if (decoder.p->WMP.bHasAlpha || (source.grBit & PK_pixfmtHasAlpha))
        decoder.p->WMP.wmiSCP.uAlphaMode = 2;

    // Formats that Qt reads as they are decode at their own format: 16-bit RGBA, which the
    // library's converter has no 8-bit target for, and 5-bit colours, which it widens by a plain
    // shift (full red would become 248). Pictures with alpha convert to 32-bit BGRA (QImage's
    // ARGB32 in memory), colour ones to 24-bit RGB, grey ones to 8-bit grey: the converter offers
    // only the fitting one. The reduction converts the rows it reads to 8 bits.
    struct Target {
        const PKPixelFormatGUID& format;
        QImage::Format qt;
        qsizetype bits;
    };
    const Target native[] = {{GUID_PKPixelFormat64bppRGBA, QImage::Format_RGBA64, 64},
                             {GUID_PKPixelFormat16bppRGB565, QImage::Format_RGB16, 16},
                             {GUID_PKPixelFormat16bppRGB555, QImage::Format_RGB555, 16}};
    const Target converted[] = {{GUID_PKPixelFormat32bppBGRA, QImage::Format_ARGB32, 32},
                                {GUID_PKPixelFormat24bppRGB, QImage::Format_RGB888, 24},
                                {GUID_PKPixelFormat8bppGray, QImage::Format_Grayscale8, 8}};
    const auto ownFormat = std::find_if(std::begin(native), std::end(native), [&](const Target& t) {
        return IsEqualGUID(t.format, decoder.p->guidPixFormat);
    });
    const auto target = ownFormat != std::end(native)
                            ? ownFormat
                            : std::find_if(std::begin(converted), std::end(converted), [&](const Target& t) {
                                  return !Failed(converter.p->Initialize(converter.p, decoder.p, nullptr, t.format));
                              });
    if (ownFormat != std::end(native) && Failed(converter.p->Initialize(converter.p, decoder.p, nullptr, target->format)))
        return {};
    if (target == std::end(converted))
        return {};
    // Copy first decodes at the picture's own format and converts in place afterwards: each row
    // must hold the wider of the two.
    const qsizetype rowBytes = (qsizetype(width) * std::max<qsizetype>(source.cbitUnit, target->bits) + 7) / 8;
    const qsizetype stride = (rowBytes + 15) / 16 * 16;
    if (stride * qsizetype(height) > kLargestDecodeBytes)
        return {};
    std::vector<U8> pixels(size_t(stride) * size_t(height));
    PKRect rect{0, 0, width, height};
    if (Failed(converter.p->Copy(converter.p, &rect, pixels.data(), U32(stride))))
        return {};
    // The decoded rows, read in place, reduced to the target.
    const QImage image(pixels.data(), width, height, stride, target->qt);
    return reduceImage(image, decodedSize(image.size(), targetSize));
}
