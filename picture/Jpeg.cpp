#include "picture/Jpeg.h"

#include "picture/Failure.h"

#include "picture/AreaScaler.h"
#include "picture/DecodedSize.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <optional>
#include <vector>

namespace {

// libjpeg reports errors through callbacks that must not return; they jump back to decodeJpeg.
struct ErrorJump {
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
};

ErrorJump& errorJump(j_common_ptr cinfo)
{
    return *reinterpret_cast<ErrorJump*>(cinfo->err);
}

// libjpeg's own words for why it stopped go with the failure, for the report.
[[noreturn]] void fail(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, message);
    noteDecoderError("libjpeg", message);
    std::longjmp(errorJump(cinfo).jump, 1);
}

// libjpeg carries on past damage it finds in the compressed data, with a warning, and shows grey or
// garbage where the data was bad: each of those warnings is a failure here. The warnings about a
// file's metadata (an unknown JFIF revision, an odd Adobe marker) or an unusual but whole
// progression leave the picture as it is.
bool corruptData(int code)
{
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        return true;
    default:
        return false;
    }
}

void warn(j_common_ptr cinfo, int level)
{
    if (level < 0 && corruptData(cinfo->err->msg_code))
        fail(cinfo);
}

void quiet(j_common_ptr) {}

void countScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMostScans)
        fail(cinfo);
}

struct Decompress {
    jpeg_decompress_struct info{};
    ~Decompress() { jpeg_destroy_decompress(&info); }
};

// The largest reduction libjpeg can make while decoding that keeps the picture at least `out`.
int scaleDenominator(const jpeg_decompress_struct& info, QSize out)
{
    for (int denom : {8, 4, 2})
        if (int((info.image_width + denom - 1) / denom) >= out.width()
            && int((info.image_height + denom - 1) / denom) >= out.height())
            return denom;
    return 1;
}

// CMYK pictures (from print work) to RGBA; Adobe's files store the inks inverted.
void cmykToRgba(const uchar* cmyk, uchar* rgba, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, cmyk += 4, rgba += 4) {
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c)
            rgba[c] = uchar((inverted ? cmyk[c] : 255u - cmyk[c]) * k / 255);
        rgba[3] = 255;
    }
}

} // namespace

bool isJpeg(QByteArrayView head)
{
    return head.startsWith(QByteArrayView("\xFF\xD8\xFF", 3));
}

namespace {

// libjpeg's source manager over the input, a buffer at a time.
struct Source {
    jpeg_source_mgr manager{};
    PictureInput* input = nullptr;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(64 * 1024);
};

Source& sourceOf(j_decompress_ptr cinfo)
{
    return *reinterpret_cast<Source*>(cinfo->src);
}

void startSource(j_decompress_ptr) {}

boolean fillSource(j_decompress_ptr cinfo)
{
    Source& s = sourceOf(cinfo);
    qsizetype got = s.input->read(reinterpret_cast<char*>(s.buffer.data()), qsizetype(s.buffer.size()));
    if (got <= 0) {
        // As libjpeg's own sources do: an end marker after a warning, which fails the decode.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s.buffer[0] = 0xFF;
        s.buffer[1] = JPEG_EOI;
        got = 2;
    }
    s.manager.next_input_byte = s.buffer.data();
    s.manager.bytes_in_buffer = size_t(got);
    return TRUE;
}

void skipSource(j_decompress_ptr cinfo, long count)
{
    Source& s = sourceOf(cinfo);
    while (count > long(s.manager.bytes_in_buffer)) {
        count -= long(s.manager.bytes_in_buffer);
        fillSource(cinfo);
    }
    if (count > 0) {
        s.manager.next_input_byte += count;
        s.manager.bytes_in_buffer -= size_t(count);
    }
}

void endSource(j_decompress_ptr) {}

// Everything whose state changes while libjpeg decodes. It lives in the caller's frame: after a
// jump back to setjmp, the locals of the frame that called it and changed since are indeterminate.
struct Decoding {
    ErrorJump errors{};
    Source source;
    Decompress d;
    std::optional<AreaScaler> scaler;
    std::vector<uchar> row;
    std::vector<uchar> converted;
};

// Null when libjpeg fails; the jump lands here, and the caller's frame then frees `s` as usual.
Pixels decodeInto(Decoding& s, PictureInput& input, QSize target)
{
    s.d.info.err = jpeg_std_error(&s.errors.manager);
    s.errors.manager.error_exit = fail;
    s.errors.manager.emit_message = warn;
    s.errors.manager.output_message = quiet;
    s.errors.progress.progress_monitor = countScans;
    if (setjmp(s.errors.jump))
        return {};
    jpeg_create_decompress(&s.d.info);
    s.d.info.progress = &s.errors.progress;
    s.d.info.mem->max_memory_to_use = long(kLargestDecodeBytes);
    s.source.input = &input;
    s.source.manager.init_source = startSource;
    s.source.manager.fill_input_buffer = fillSource;
    s.source.manager.skip_input_data = skipSource;
    s.source.manager.resync_to_restart = jpeg_resync_to_restart;
    s.source.manager.term_source = endSource;
    s.d.info.src = &s.source.manager;
    jpeg_read_header(&s.d.info, TRUE);
    if (s.d.info.image_width > unsigned(kLargestSourceSide) || s.d.info.image_height > unsigned(kLargestSourceSide))
        return {};
    const QSize out = decodedSize(QSize(int(s.d.info.image_width), int(s.d.info.image_height)), target);
    s.d.info.scale_num = 1;
    s.d.info.scale_denom = unsigned(scaleDenominator(s.d.info, out));
    const bool cmyk = s.d.info.jpeg_color_space == JCS_CMYK || s.d.info.jpeg_color_space == JCS_YCCK;
    s.d.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&s.d.info);
    const QSize scaled(int(s.d.info.output_width), int(s.d.info.output_height));
    s.scaler.emplace(scaled, out.boundedTo(scaled), AreaScaler::Order::Rgba);
    s.row.resize(size_t(scaled.width()) * (cmyk ? 4 : 3));
    if (cmyk)
        s.converted.resize(size_t(scaled.width()) * 4);
    while (s.d.info.output_scanline < s.d.info.output_height) {
        JSAMPROW rows[] = {s.row.data()};
        if (jpeg_read_scanlines(&s.d.info, rows, 1) != 1)
            return {};
        if (cmyk) {
            cmykToRgba(s.row.data(), s.converted.data(), scaled.width(), s.d.info.saw_Adobe_marker);
            s.scaler->addRow(s.converted.data());
        } else {
            s.scaler->addOpaqueRow(s.row.data());
        }
    }
    jpeg_finish_decompress(&s.d.info);
    return s.scaler->take();
}

} // namespace

Pixels decodeJpeg(PictureInput& input, QSize target)
{
    Decoding decoding;
    return decodeInto(decoding, input, target);
}
