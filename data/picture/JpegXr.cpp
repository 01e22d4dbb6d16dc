#include "data/picture/JpegXr.h"

#include <JXRGlue.h>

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

} // namespace

bool isJpegXr(const QByteArray& bytes)
{
    return bytes.startsWith(QByteArray("II\xBC", 3));
}

QImage decodeJpegXr(const QByteArray& bytes)
{
    // The memory stream only reads; libjxr's signature just lacks the const.
    Stream stream;
    if (Failed(CreateWS_Memory(&stream.p, const_cast<char*>(bytes.constData()), size_t(bytes.size()))))
        return {};
    Decoder decoder;
    if (Failed(PKImageDecode_Create_WMP(&decoder.p)) || Failed(decoder.p->Initialize(decoder.p, stream.p)))
        return {};
    I32 width = 0, height = 0;
    if (Failed(decoder.p->GetSize(decoder.p, &width, &height)) || width <= 0 || height <= 0)
        return {};
    Factory factory;
    Converter converter;
    if (Failed(PKCreateCodecFactory(&factory.p, WMP_SDK_VERSION))
        || Failed(factory.p->CreateFormatConverter(&converter.p)))
        return {};

    // Pictures with alpha convert to 32-bit BGRA (QImage's ARGB32 in memory); the converter
    // offers that only for such sources, so the others come out as 24-bit RGB.
    QImage image;
    if (!Failed(converter.p->Initialize(converter.p, decoder.p, nullptr, GUID_PKPixelFormat32bppBGRA)))
        image = QImage(width, height, QImage::Format_ARGB32);
    else if (!Failed(converter.p->Initialize(converter.p, decoder.p, nullptr, GUID_PKPixelFormat24bppRGB)))
        image = QImage(width, height, QImage::Format_RGB888);
    if (image.isNull())
        return {};
    PKRect rect{0, 0, width, height};
    if (Failed(converter.p->Copy(converter.p, &rect, image.bits(), U32(image.bytesPerLine()))))
        return {};
    return image;
}
