#include "picture/Png.h"

#include "picture/Failure.h"

#include "picture/AreaScaler.h"
#include "picture/DecodedSize.h"
#include "picture/Premultiply.h"

#include <memory>
#include <spng.h>
#include <vector>

namespace {

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Text and other side chunks are never used; a file may not make the decoder keep much of them.
constexpr size_t kLargestChunk = size_t(8) << 20;

} // namespace

bool isPng(QByteArrayView head)
{
    return head.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8));
}

Pixels decodePng(PictureInput& input, QSize target)
{
    // libspng asks for exact lengths; a file that ends before one is a truncated file.
    const auto read = [](spng_ctx*, void* user, void* to, size_t length) {
        const qsizetype n = qsizetype(length);
        return static_cast<PictureInput*>(user)->read(static_cast<char*>(to), n) == n ? 0 : int(SPNG_IO_EOF);
    };
    // libspng's own words for why it stopped, for the report.
    const auto refused = [](int rc) {
        noteDecoderError("libspng", spng_strerror(rc));
        return Pixels();
    };
    const std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
    if (!ctx)
        return {};
    if (int rc = spng_set_image_limits(ctx.get(), kLargestSourceSide, kLargestSourceSide))
        return refused(rc);
    if (int rc = spng_set_chunk_limits(ctx.get(), kLargestChunk, kLargestChunk))
        return refused(rc);
    if (int rc = spng_set_png_stream(ctx.get(), read, &input))
        return refused(rc);
    // A chunk whose CRC is wrong fails the picture, an ancillary one too: a damaged tRNS dropped
    // in silence would turn its transparent parts opaque.
    if (int rc = spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR))
        return refused(rc);
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr))
        return refused(rc);
    const QSize source(int(ihdr.width), int(ihdr.height));
    spng_trns trns{};
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
                       || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || spng_get_trns(ctx.get(), &trns) == 0;
    AreaScaler scaler(source, decodedSize(source, target), AreaScaler::Order::Rgba);
    // Opaque pictures come as RGB, which is a quarter less to convert and to average.
    const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    const size_t rowBytes = size_t(source.width()) * (alpha ? 4 : 3);
    const auto add = [&](uchar* row) {
        if (!alpha)
            return scaler.addOpaqueRow(row);
        premultiplyRgba(row, source.width());
        scaler.addRow(row);
    };

    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        if (qsizetype(rowBytes) * source.height() > kLargestDecodeBytes)
            return {};
        std::vector<uchar> pixels(rowBytes * size_t(source.height()));
        if (int rc = spng_decode_image(ctx.get(), pixels.data(), pixels.size(), format, SPNG_DECODE_TRNS))
            return refused(rc);
        for (int y = 0; y < source.height(); ++y)
            add(pixels.data() + rowBytes * size_t(y));
        if (int rc = spng_decode_chunks(ctx.get()))
            return refused(rc);
        return scaler.take();
    }
    if (int rc = spng_decode_image(ctx.get(), nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
        return refused(rc);
    std::vector<uchar> row(rowBytes);
    int rc = 0;
    do {
        rc = spng_decode_row(ctx.get(), row.data(), row.size());
        if (rc != 0 && rc != SPNG_EOI)
            return refused(rc);
        add(row.data());
    } while (rc != SPNG_EOI);
    // The last row is not the end of the file: the rest of the compressed data, its checksum and
    // every chunk up to IEND are read and checked, so that damage the rows did not show still fails.
    if (int rc = spng_decode_chunks(ctx.get()))
        return refused(rc);
    return scaler.take();
}
