#include "picture/PictureDecoder.h"

#include "picture/Failure.h"
#include "picture/Jpeg.h"
#include "picture/Png.h"
#include "picture/WholeFileDecoder.h"

#include <cstdio>
#include <dlfcn.h>
#include <limits.h>
#include <string>
#include <unistd.h>

namespace {

enum class Format { Png, Jpeg, Whole, Unknown };

// Every signature the decoders know fits in this many bytes.
constexpr qsizetype kSignatureBytes = 8;

Format recognise(QByteArrayView head)
{
    return isPng(head) ? Format::Png : isJpeg(head) ? Format::Jpeg : Format::Whole;
}

// The module of the formats read whole, beside this program; null, with the reason told, when it
// cannot be loaded. It stays loaded for the rest of the process.
MakeWholeFileDecoder loadWholeFileModule()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        tellFailure("cannot find its own folder");
        return nullptr;
    }
    std::string path(self, size_t(n));
    path = path.substr(0, path.rfind('/') + 1) + kWholeFileModule;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* make = module ? dlsym(module, kMakeWholeFileDecoder) : nullptr;
    if (!make) {
        tellFailure(dlerror());
        return nullptr;
    }
    return reinterpret_cast<MakeWholeFileDecoder>(make);
}

} // namespace

struct PictureDecoder::Impl {
    Impl(PictureInput& input, QSize target) : input(input), target(target) {}

    PictureInput& input;
    QSize target;
    Format format = Format::Unknown;
    std::unique_ptr<WholeFileDecoder> whole;
};

PictureDecoder::PictureDecoder(PictureInput& input, QSize target) : impl_(std::make_unique<Impl>(input, target))
{
    impl_->format = recognise(input.head(kSignatureBytes));
    if (impl_->format != Format::Whole)
        return;
    // These formats are read whole, and their module (with its plugins) must be loaded now.
    if (const MakeWholeFileDecoder make = loadWholeFileModule())
        impl_->whole.reset(make(input.all()));
    if (!impl_->whole)
        impl_->format = Format::Unknown;
}

PictureDecoder::~PictureDecoder() = default;

Pixels PictureDecoder::decode()
{
    switch (impl_->format) {
    case Format::Png:
        return decodePng(impl_->input, impl_->target);
    case Format::Jpeg:
        return decodeJpeg(impl_->input, impl_->target);
    case Format::Whole: {
        Pixels pixels = impl_->whole->decode(impl_->target);
        // The module keeps its own libraries' words; they go with this program's failure.
        if (pixels.isNull())
            noteDecoderError("", impl_->whole->reason());
        return pixels;
    }
    case Format::Unknown:
        break;
    }
    return {};
}
