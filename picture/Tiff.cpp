#include "picture/Tiff.h"

#include "picture/AreaScaler.h"
#include "picture/Failure.h"
#include "picture/DecodedSize.h"

#include <QFloat16>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <tiffio.h>
#include <vector>

namespace {

// The file's bytes as libtiff's client "file", read and seeked; it is opened without mapping ("m"),
// so libtiff copies what it reads, a strip or tile at a time.
struct MemoryFile {
    const QByteArray& bytes;
    toff_t position = 0;
};

MemoryFile& file(thandle_t h)
{
    return *static_cast<MemoryFile*>(h);
}

tmsize_t readBytes(thandle_t h, void* buffer, tmsize_t size)
{
    MemoryFile& f = file(h);
    const toff_t length = toff_t(f.bytes.size());
    const tmsize_t n = f.position >= length ? 0 : tmsize_t(std::min<toff_t>(toff_t(size), length - f.position));
    std::memcpy(buffer, f.bytes.constData() + f.position, size_t(n));
    f.position += toff_t(n);
    return n;
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t seekTo(thandle_t h, toff_t offset, int whence)
{
    MemoryFile& f = file(h);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.position : toff_t(f.bytes.size());
    f.position = base + offset;
    return f.position;
}

int closeFile(thandle_t)
{
    return 0;
}

toff_t fileSize(thandle_t h)
{
    return toff_t(file(h).bytes.size());
}

// libtiff's warnings are mostly about tags it does not know, which change nothing shown. Those of
// its JPEG codec are libjpeg's corrupt-data warnings, after which libjpeg fills what it could not
// decode with grey: the picture is damaged, and its decoding fails.
int noteWarning(TIFF*, void* damaged, const char* module, const char* format, va_list arguments)
{
    if (module && std::strcmp(module, "JPEGLib") == 0) {
        char message[160];
        std::vsnprintf(message, sizeof message, format, arguments);
        noteDecoderError("libjpeg", message);
        *static_cast<bool*>(damaged) = true;
    }
    return 1;
}

// libtiff's own words for an error, kept for the report.
int noteError(TIFF*, void*, const char*, const char* format, va_list arguments)
{
    char message[160];
    std::vsnprintf(message, sizeof message, format, arguments);
    noteDecoderError("libtiff", message);
    return 1;
}

struct TiffClose {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Ends the RGBA reader however the decoding ends.
struct RgbaImage {
    TIFFRGBAImage img{};
    bool begun = false;
    ~RgbaImage()
    {
        if (begun)
            TIFFRGBAImageEnd(&img);
    }
};

// Linear light (scRGB, as the Windows decoder reads floating-point samples) to sRGB's eight bits,
// for 65536 steps from black to white: one table a picture, so that a large one costs a lookup a
// sample rather than a power.
class SrgbTable {
public:
    SrgbTable()
    {
        for (size_t i = 0; i < table_.size(); ++i) {
            const double linear = double(i) / double(table_.size() - 1);
            const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            table_[i] = uchar(std::lround(encoded * 255));
        }
    }
    // Clamped to black and white.
    int operator()(double linear) const
    {
        return table_[size_t(std::lround(std::clamp(linear, 0.0, 1.0) * double(table_.size() - 1)))];
    }

private:
    std::array<uchar, 65536> table_{};
};

// One floating-point sample of `bits` bits at `at`, in the machine's order (libtiff swaps them).
double floatSample(const uchar* at, int bits)
{
    if (bits == 16) {
        qfloat16 half;
        std::memcpy(&half, at, 2);
        return double(half);
    }
    if (bits == 32) {
        float single;
        std::memcpy(&single, at, 4);
        return double(single);
    }
    double value;
    std::memcpy(&value, at, 8);
    return value;
}

// A picture of floating-point samples, which libtiff's RGBA reader refuses: grey or RGB, with or
// without alpha, in strips, shown as the Windows decoder shows them (linear light to sRGB, alpha
// as it is). Tiles and planes kept apart are refused.
Pixels decodeFloatTiff(TIFF* tif, QSize target)
{
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG, photometric = 0, extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return {};
    const int colours = photometric == PHOTOMETRIC_RGB ? 3 : photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0;
    if (colours == 0 || TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || (bits != 16 && bits != 32 && bits != 64)
        || samples < colours || samples > colours + 1 || width == 0 || height == 0
        || width > uint32_t(kLargestSourceSide) || height > uint32_t(kLargestSourceSide))
        return {};
    const bool alpha = samples == colours + 1;
    const bool associated = alpha && extraCount > 0 && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    const QSize source{int(width), int(height)};
    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    if (lineBytes < tmsize_t(width) * samples * (bits / 8))
        return {};
    std::vector<uchar> line(static_cast<size_t>(lineBytes));
    std::vector<uchar> rgba(static_cast<size_t>(width) * 4);
    const SrgbTable srgb8;
    AreaScaler scaler(source, decodedSize(source, target), AreaScaler::Order::Rgba);
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y) < 0)
            return {};
        for (uint32_t x = 0; x < width; ++x) {
            const uchar* pixel = line.data() + size_t(x) * samples * (bits / 8);
            const double a = alpha ? std::clamp(floatSample(pixel + colours * (bits / 8), bits), 0.0, 1.0) : 1.0;
            uchar* out = rgba.data() + size_t(x) * 4;
            for (int c = 0; c < 3; ++c) {
                double v = floatSample(pixel + (colours == 3 ? c : 0) * (bits / 8), bits);
                if (associated)
                    v = a > 0 ? v / a : 0;
                // Premultiplied, as the scaler takes its rows.
                out[c] = uchar(std::lround(srgb8(v) * a));
            }
            out[3] = uchar(std::lround(a * 255));
        }
        scaler.addRow(rgba.data());
    }
    return scaler.take();
}

// A CMYK picture of 16 bits a sample, which libtiff's RGBA reader refuses and the Windows decoder
// shows: inks in strips, side by side or in planes, with or without an alpha sample, converted as
// libtiff converts eight bits (each channel the paper left by its ink and by black). Other ink
// sets, tiles and premultiplied alpha are refused.
Pixels decodeCmyk16Tiff(TIFF* tif, QSize target)
{
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG, photometric = 0, inks = INKSET_CMYK, extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    const bool alpha = samples == 5;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_SEPARATED
        || inks != INKSET_CMYK || bits != 16 || (samples != 4 && !alpha) || TIFFIsTiled(tif) || width == 0
        || height == 0 || width > uint32_t(kLargestSourceSide) || height > uint32_t(kLargestSourceSide)
        || (alpha && extraCount > 0 && extra[0] == EXTRASAMPLE_ASSOCALPHA))
        return {};
    const bool planes = planar == PLANARCONFIG_SEPARATE;
    const size_t perLine = planes ? width : size_t(width) * samples;
    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    if (lineBytes < tmsize_t(perLine * sizeof(uint16_t)))
        return {};
    // One line of every plane (or the one line of all samples), as libtiff reads them.
    std::vector<std::vector<uint16_t>> lines(planes ? samples : 1, std::vector<uint16_t>(size_t(lineBytes) / 2 + 1));
    std::vector<uchar> rgba(size_t(width) * 4);
    const QSize source{int(width), int(height)};
    AreaScaler scaler(source, decodedSize(source, target), AreaScaler::Order::Rgba);
    constexpr uint64_t kFull = 65535;
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t plane = 0; plane < lines.size(); ++plane)
            if (TIFFReadScanline(tif, lines[plane].data(), y, uint16_t(plane)) < 0)
                return {};
        for (uint32_t x = 0; x < width; ++x) {
            const auto sample = [&](int i) -> uint64_t {
                return planes ? lines[size_t(i)][x] : lines[0][size_t(x) * samples + size_t(i)];
            };
            const uint64_t paper = kFull - sample(3);
            const uint64_t a = alpha ? sample(4) : kFull;
            uchar* out = rgba.data() + size_t(x) * 4;
            // To eight bits, rounded, and premultiplied, as the scaler takes its rows.
            for (int c = 0; c < 3; ++c)
                out[c] = uchar(((kFull - sample(c)) * paper / kFull * a * 255 + kFull * kFull / 2) / (kFull * kFull));
            out[3] = uchar((a * 255 + kFull / 2) / kFull);
        }
        scaler.addRow(rgba.data());
    }
    return scaler.take();
}

} // namespace

bool isTiff(QByteArrayView head)
{
    return head.startsWith(QByteArrayView("II*\0", 4)) || head.startsWith(QByteArrayView("MM\0*", 4))
           || head.startsWith(QByteArrayView("II+\0", 4)) || head.startsWith(QByteArrayView("MM\0+", 4));
}

Pixels decodeTiff(const QByteArray& bytes, QSize target)
{
    const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options)
        return {};
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(kLargestDecodeBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), noteError, nullptr);
    bool damaged = false;
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), noteWarning, &damaged);
    MemoryFile memory{bytes};
    const std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("logo", "rm", &memory, readBytes, refuseWrite,
                                                                 seekTo, closeFile, fileSize, nullptr, nullptr,
                                                                 options.get()));
    if (!tif)
        return {};
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (sampleFormat == SAMPLEFORMAT_IEEEFP) {
        Pixels pixels = decodeFloatTiff(tif.get(), target);
        return damaged ? Pixels() : pixels;
    }
    char message[1024] = {};
    RgbaImage rgba;
    if (!TIFFRGBAImageOK(tif.get(), message) || !TIFFRGBAImageBegin(&rgba.img, tif.get(), 1, message)) {
        Pixels pixels = decodeCmyk16Tiff(tif.get(), target);
        if (!pixels.isNull())
            return damaged ? Pixels() : pixels;
        noteDecoderError("libtiff", message);
        return {};
    }
    rgba.begun = true;
    if (rgba.img.width > uint32_t(kLargestSourceSide) || rgba.img.height > uint32_t(kLargestSourceSide))
        return {};
    const QSize source(int(rgba.img.width), int(rgba.img.height));
    // Shown as stored, as the Windows decoder shows it. libtiff would turn a bottom-up picture
    // upright per request, that is per strip or row of tiles, which gives bands, not a picture.
    rgba.img.req_orientation = rgba.img.orientation;

    // Whole strips or rows of tiles at a time: libtiff decodes a strip or tile completely for
    // every request that touches it.
    uint32_t chunk = 0;
    if (!TIFFGetField(tif.get(), TIFFIsTiled(tif.get()) ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &chunk)
        || chunk == 0)
        chunk = rgba.img.height;
    chunk = std::min(chunk, rgba.img.height);
    const size_t rowPixels = size_t(source.width());
    if (qsizetype(rowPixels) * 4 * qsizetype(chunk) > kLargestDecodeBytes)
        return {};
    std::vector<uint32_t> raster(rowPixels * chunk);
    AreaScaler scaler(source, decodedSize(source, target), AreaScaler::Order::Rgba);
    for (uint32_t y = 0; y < rgba.img.height; y += chunk) {
        const uint32_t rows = std::min(chunk, rgba.img.height - y);
        rgba.img.row_offset = int(y);
        rgba.img.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba.img, raster.data(), rgba.img.width, rows) || damaged)
            return {};
        // Packed as 0xAABBGGRR: R, G, B, A in memory on the little-endian machines the station runs on.
        for (uint32_t r = 0; r < rows; ++r)
            scaler.addRow(reinterpret_cast<const uchar*>(raster.data() + rowPixels * r));
    }
    return scaler.take();
}
