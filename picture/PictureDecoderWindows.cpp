#include "picture/PictureDecoder.h"

#include "picture/DecodedSize.h"

#include <objbase.h>
#include <wincodec.h>

namespace {

// Owns one COM interface pointer.
template <class T> class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** put() { return &p_; }
    void reset()
    {
        if (p_)
            p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// The containers the station accepts; WIC may have codecs for more (HEIF, WebP, camera formats).
bool accepted(const GUID& container)
{
    for (const GUID& g : {GUID_ContainerFormatBmp, GUID_ContainerFormatPng, GUID_ContainerFormatJpeg,
                          GUID_ContainerFormatGif, GUID_ContainerFormatTiff, GUID_ContainerFormatIco,
                          GUID_ContainerFormatWmp})
        if (IsEqualGUID(g, container))
            return true;
    return false;
}

} // namespace

struct PictureDecoder::Impl {
    Impl(PictureInput& input, QSize target) : input(input), target(target) {}

    PictureInput& input;
    QSize target;
    bool comStarted = false;
    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;

    ~Impl()
    {
        if (comStarted)
            CoUninitialize();
    }
};

PictureDecoder::PictureDecoder(PictureInput& input, QSize target) : impl_(std::make_unique<Impl>(input, target))
{
    impl_->comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    if (impl_->comStarted)
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                         reinterpret_cast<void**>(impl_->factory.put()));
}

PictureDecoder::~PictureDecoder() = default;

Pixels PictureDecoder::decode()
{
    // The format is recognised here, once the process's restrictions stand: even the header is the
    // picture's. The component's decoders come from the system folder, which every user may read.
    // They move around in the file: it is read whole first.
    const QByteArray& bytes = impl_->input.all();
    IWICImagingFactory* factory = impl_->factory.get();
    if (!factory || FAILED(factory->CreateStream(impl_->stream.put()))
        || FAILED(impl_->stream->InitializeFromMemory(
            reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData())), DWORD(bytes.size())))
        || FAILED(factory->CreateDecoderFromStream(impl_->stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                   impl_->decoder.put())))
        return {};
    GUID container{};
    if (FAILED(impl_->decoder->GetContainerFormat(&container)) || !accepted(container))
        return {};
    Com<IWICBitmapFrameDecode> frame;
    UINT width = 0, height = 0;
    if (FAILED(impl_->decoder->GetFrame(0, frame.put())) || FAILED(frame->GetSize(&width, &height)) || width == 0
        || height == 0 || width > UINT(kLargestSourceSide) || height > UINT(kLargestSourceSide))
        return {};
    // Some of the component's decoders hold the whole frame while they convert or scale it, and
    // the job's memory limit is not enforced everywhere (wine): the frame's declared size is held
    // to the budget before anything is decoded.
    if (qint64(width) * qint64(height) * 4 > kLargestDecodeBytes)
        return {};
    // Premultiplied first, so that the scaler averages colours weighted by their coverage.
    Com<IWICFormatConverter> premultiplied;
    if (FAILED(factory->CreateFormatConverter(premultiplied.put()))
        || FAILED(premultiplied->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                                            nullptr, 0.0, WICBitmapPaletteTypeCustom)))
        return {};
    const QSize out = decodedSize(QSize(int(width), int(height)), impl_->target);
    IWICBitmapSource* source = premultiplied.get();
    Com<IWICBitmapScaler> scaler;
    if (out != QSize(int(width), int(height))) {
        // Fant: an area-averaging reduction, reading the source a band at a time.
        if (FAILED(factory->CreateBitmapScaler(scaler.put()))
            || FAILED(scaler->Initialize(premultiplied.get(), UINT(out.width()), UINT(out.height()),
                                         WICBitmapInterpolationModeFant)))
            return {};
        source = scaler.get();
    }
    // 32bppPBGRA is blue, green, red, alpha in memory: the words Pixels holds, on x64.
    Pixels image(out);
    const UINT stride = UINT(out.width()) * 4;
    if (FAILED(source->CopyPixels(nullptr, stride, stride * UINT(out.height()), reinterpret_cast<BYTE*>(image.row(0)))))
        return {};
    return image;
}
