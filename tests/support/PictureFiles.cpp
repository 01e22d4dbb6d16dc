/*
 * Builds picture files as byte arrays for tests: PNG, JPEG and TIFF pictures of four coloured
 * quadrants, a noisy photo-like PNG, a one-row float TIFF, and files whose headers or scans are
 * deliberately out of proportion to their data. The quadrant writers take their pixels from one
 * colour function, so a test can work out the colour to expect at a position from that same
 * function. PNG and JPEG are encoded straight into memory, while TIFF goes through a file in a
 * temporary directory. Two functions edit already encoded bytes instead of drawing. Failures that
 * are checked for end the program through qFatal, so callers get no error value.
 */
#include "support/PictureFiles.h"

#include <QFile>
#include <QFloat16>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <vector>
#include <zlib.h>

namespace testsupport {

namespace {

// Writes width * 3 bytes, which `rgb` must have room for. The result depends on `size` and `y`
// alone, so a row may be painted repeatedly, as the interlaced and tiled writers do.
void quadrantRow(QSize size, int y, uchar* rgb)
{
    for (int x = 0; x < size.width(); ++x, rgb += 3) {
        const QColor c = quadrantColour(size, x, y);
        rgb[0] = uchar(c.red());
        rgb[1] = uchar(c.green());
        rgb[2] = uchar(c.blue());
    }
}

// The chunks of a file no PNG writer would write (a header declaring far more than the data
// holds), assembled by hand.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    char length[4];
    // The length counts the data alone, not the type or the checksum: IHDR's 13 bytes give a
    // length of 13 but add 25 bytes to the file.
    qToBigEndian(quint32(data.size()), length);
    png.append(length, 4);
    // Type and data are joined because the CRC covers both, but not the length.
    const QByteArray body = QByteArray(type, 4) + data;
    png.append(body);
    char crc[4];
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc);
    png.append(crc, 4);
}

QByteArray pngHeader(QSize size)
{
    // The bytes left at zero select deflate, the standard filter method and no interlacing.
    QByteArray ihdr(13, '\0');
    qToBigEndian(quint32(size.width()), ihdr.data());
    qToBigEndian(quint32(size.height()), ihdr.data() + 4);
    ihdr[8] = 8;            // bits per sample
    ihdr[9] = 2;            // truecolour
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", ihdr);
    return png;
}

} // namespace

// Red and green above, blue and yellow below. Halves are rounded down, so with an odd side the
// middle belongs to the right or lower part: at width 5, columns 0 and 1 are left and 2 to 4
// right. A 1 by 1 picture is all yellow.
QColor quadrantColour(QSize size, int x, int y)
{
    const bool right = x >= size.width() / 2, lower = y >= size.height() / 2;
    return lower ? (right ? QColor(255, 255, 0) : QColor(0, 0, 255)) : (right ? QColor(0, 255, 0) : QColor(255, 0, 0));
}

namespace {

// A truecolour PNG whose rows `paint` fills with RGB bytes, written by libpng row by row (Adam7's
// passes made by libpng from the whole rows), deflated at `level` with no row filter.
QByteArray writePng(QSize size, bool interlaced, const std::function<void(int, uchar*)>& paint, int level)
{
    QByteArray png;
    // libpng requires that its error handler does not return. qFatal ends the program, so no
    // setjmp is needed here.
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                                 [](png_structp, png_const_charp message) { qFatal("libpng: %s", message); },
                                                 nullptr);
    png_infop info = png_create_info_struct(writer);
    png_set_write_fn(
        writer, &png,
        [](png_structp w, png_bytep data, size_t length) {
            static_cast<QByteArray*>(png_get_io_ptr(w))->append(reinterpret_cast<const char*>(data), qsizetype(length));
        },
        nullptr);
    png_set_IHDR(writer, info, png_uint_32(size.width()), png_uint_32(size.height()), 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(writer, level);
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(writer, info);
    // Gives 7 passes for Adam7 and 1 otherwise. Each pass is handed all the full rows and libpng
    // picks out its pixels, so for an interlaced picture `paint` must produce the same bytes every
    // time a row is asked for.
    const int passes = png_set_interlace_handling(writer);
    std::vector<uchar> row(size_t(size.width()) * 3);
    for (int p = 0; p < passes; ++p)
        for (int y = 0; y < size.height(); ++y) {
            paint(y, row.data());
            png_write_row(writer, row.data());
        }
    png_write_end(writer, info);
    png_destroy_write_struct(&writer, &info);
    return png;
}

} // namespace

QByteArray quadrantPng(QSize size, bool interlaced)
{
    return writePng(size, interlaced, [&](int y, uchar* rgb) { quadrantRow(size, y, rgb); }, 1);
}

// The noise generator moves on with each sample, so the rows must be painted once and in order.
// That holds because the picture is not interlaced; with several passes, each would see different
// noise.
QByteArray photoPng(QSize size)
{
    // A diagonal gradient with noise of ±24 on every sample, from a fixed seed.
    std::minstd_rand noise(1);
    return writePng(
        size, false,
        [&](int y, uchar* rgb) {
            for (int x = 0; x < size.width(); ++x)
                for (int c = 0; c < 3; ++c) {
                    // At (50, 50) in a 100 by 100 picture the gradient is 100 * 255 / 200 = 127,
                    // giving bases of 127, 63 + 40 = 103 and 42 + 80 = 122.
                    const int base = (x + y) * 255 / (size.width() + size.height()) / (c + 1) + 40 * c;
                    // The cast to int comes before the subtraction because the generator's values
                    // are unsigned. The clamp keeps dark and bright samples from wrapping round in
                    // a byte.
                    rgb[x * 3 + c] = uchar(std::clamp(base + int(noise() % 49) - 24, 0, 255));
                }
        },
        6);
}

// The pixel data inflates to just 100 zero bytes whatever size is declared. A 10000 by 10000
// header calls for 300,010,000 bytes (a filter byte and 30,000 colour bytes per row), but 5 by 5
// needs only 80 and so would not run short.
QByteArray pngHeaderOnly(QSize size)
{
    QByteArray png = pngHeader(size);
    const QByteArray few(100, '\0');
    // qCompress puts a four-byte length before the zlib stream; IDAT holds the bare stream, so it
    // is cut off.
    appendChunk(png, "IDAT", qCompress(few).mid(4));
    appendChunk(png, "IEND", {});
    return png;
}

// JPEG is lossy, so decoded colours are only near those of quadrantColour, least so along the
// quadrants' borders.
QByteArray quadrantJpeg(QSize size, bool progressive)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // Must be in place before jpeg_create_compress, which may already report errors. The standard
    // handler exits the process on a fatal one.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&c, &buffer, &length);
    c.image_width = JDIMENSION(size.width());
    c.image_height = JDIMENSION(size.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs the input colour space set first, and resets the other parameters, so quality and
    // progression have to follow it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uchar> row(size_t(size.width()) * 3);
    while (c.next_scanline < c.image_height) {
        quadrantRow(size, int(c.next_scanline), row.data());
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // libjpeg allocates the buffer and may replace it as it grows; pointer and length are final
    // only after jpeg_finish_compress. The bytes are copied, then the buffer is freed here.
    QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(length));
    std::free(buffer);
    return out;
}

// `orientation` is only written as a tag: the rows are stored the same way for every value, so
// quadrantColour describes the stored pixels, not the picture as turned by a reader that honours
// the tag.
QByteArray quadrantTiff(QSize size, bool tiled, int orientation)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("quadrants.tif")));
    TIFF* tif = TIFFOpen(path.constData(), "w");
    if (!tif)
        qFatal("cannot write %s", path.constData());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(size.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(size.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(orientation));
    std::vector<uchar> row(size_t(size.width()) * 3);
    if (tiled) {
        constexpr uint32_t kTile = 256;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
        std::vector<uchar> tile(size_t(kTile) * kTile * 3);
        for (uint32_t ty = 0; ty < uint32_t(size.height()); ty += kTile)
            for (uint32_t tx = 0; tx < uint32_t(size.width()); tx += kTile) {
                // Tiles at the right and lower edges are stored full size too. Clearing keeps the
                // previous tile's pixels out of their padding: at width 300, the second tile has
                // 44 real columns and 212 of zeros.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = ty; y < std::min(ty + kTile, uint32_t(size.height())); ++y) {
                    quadrantRow(size, int(y), row.data());
                    const uint32_t n = std::min(kTile, uint32_t(size.width()) - tx);
                    std::copy_n(row.data() + size_t(tx) * 3, size_t(n) * 3, tile.data() + size_t(y - ty) * kTile * 3);
                }
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
            }
    } else {
        // The default strip size is worked out from the width and sample layout, so those tags
        // must be set before.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        for (int y = 0; y < size.height(); ++y) {
            quadrantRow(size, y, row.data());
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
    }
    // Closing writes out the directory, so the file is complete for reading only after this.
    TIFFClose(tif);
    QFile f(dir.filePath(QStringLiteral("quadrants.tif")));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", path.constData());
    return f.readAll();
}

// `bits` must be 16 or 32: anything but 16 appends four-byte floats. Values are not clamped, so
// samples outside 0 to 1 can be stored; 16 bits rounds them to half precision.
QByteArray floatTiffRow(const std::vector<std::array<float, 3>>& pixels, int bits)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("float.tif")));
    TIFF* tif = TIFFOpen(path.constData(), "w");
    if (!tif)
        qFatal("cannot write %s", path.constData());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(pixels.size()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(1));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
    QByteArray row;
    for (const auto& pixel : pixels)
        for (const float value : pixel) {
            if (bits == 16) {
                const qfloat16 half(value);
                row.append(reinterpret_cast<const char*>(&half), 2);
            } else {
                row.append(reinterpret_cast<const char*>(&value), 4);
            }
        }
    TIFFWriteScanline(tif, row.data(), 0, 0);
    TIFFClose(tif);
    QFile f(dir.filePath(QStringLiteral("float.tif")));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", path.constData());
    return f.readAll();
}

// `scans` is the total wanted, counting those already there: a file with 10 scans and a request
// for 500 gets 490 copies. A file that already has enough comes back with the same bytes.
QByteArray withManyScans(const QByteArray& jpeg, int scans)
{
    if (!jpeg.endsWith(QByteArray("\xFF\xD9", 2)))
        qFatal("not a JPEG");
    // The scan repeated is a first pass over some AC coefficients (Ss > 0, Ah = 0): decoding it
    // again sets the same coefficients afresh, so every copy is complete and consistent. (A
    // refinement scan, repeated, refines what it already refined and runs out of data early.)
    const auto word = [&](qsizetype at) { return (uchar(jpeg[at]) << 8) | uchar(jpeg[at + 1]); };
    qsizetype sos = -1;
    for (qsizetype at = jpeg.indexOf(QByteArray("\xFF\xDA", 2)); at >= 0;
         at = jpeg.indexOf(QByteArray("\xFF\xDA", 2), at + 2)) {
        const int components = uchar(jpeg[at + 4]);
        // After the marker, two length bytes and the component count come two bytes per component,
        // then Ss, Se and Ah/Al. With one component, Ss is at + 7 and Ah is the high half of at +
        // 9.
        const qsizetype params = at + 5 + 2 * components;
        if (uchar(jpeg[params]) > 0 && (uchar(jpeg[params + 2]) >> 4) == 0) {
            sos = at;
            break;
        }
    }
    if (sos < 0)
        qFatal("not a progressive JPEG");
    // Its Huffman tables come right before it; its data runs to the next marker.
    qsizetype start = sos;
    // Steps back over each table segment that ends exactly where the kept part begins. The copies
    // need their own tables, since later scans may have redefined the same slots.
    for (qsizetype at = jpeg.lastIndexOf(QByteArray("\xFF\xC4", 2), sos); at >= 0 && at + 2 + word(at + 2) == start;
         at = jpeg.lastIndexOf(QByteArray("\xFF\xC4", 2), at - 1))
        start = at;
    qsizetype end = sos + 2 + word(sos + 2);
    // FF 00 is a stuffed data byte and FF D0 to FF D7 are restart markers, so both belong to the
    // scan: D3 & F8 is D0 and is passed over, while DA & F8 is D8 and ends it.
    while (end + 1 < jpeg.size()
           && !(uchar(jpeg[end]) == 0xFF && uchar(jpeg[end + 1]) != 0 && (uchar(jpeg[end + 1]) & 0xF8) != 0xD0))
        ++end;
    const QByteArray scan = jpeg.mid(start, end - start);
    // Leaves off the end marker, which must come after the copies.
    QByteArray out = jpeg.left(jpeg.size() - 2);
    for (int i = int(jpeg.count(QByteArray("\xFF\xDA", 2))); i < scans; ++i)
        out.append(scan);
    out.append("\xFF\xD9", 2);
    return out;
}

// Changes only the size in the first codestream header; the coded data and the container around it
// stay as they were. Both sides must be at least 1, and at most 65536 in the short form.
QByteArray jpegXrDeclaring(const QByteArray& jxr, QSize size)
{
    // The codestream header: "WMPHOTO\0", three bytes of flags (the third's top bit marks short
    // 16-bit sides), a byte of output format, then width - 1 and height - 1.
    const qsizetype at = jxr.indexOf("WMPHOTO");
    if (at < 0)
        qFatal("not a JPEG XR file");
    QByteArray out = jxr;
    // The form in use is kept, so that the fields after the size do not move. For 4000 by 3000 the
    // short form stores 3999 at + 12 and 2999 at + 14; the long form puts the height at + 16.
    if (uchar(out[at + 10]) & 0x80) {
        qToBigEndian(quint16(size.width() - 1), out.data() + at + 12);
        qToBigEndian(quint16(size.height() - 1), out.data() + at + 14);
    } else {
        qToBigEndian(quint32(size.width() - 1), out.data() + at + 12);
        qToBigEndian(quint32(size.height() - 1), out.data() + at + 16);
    }
    return out;
}

} // namespace testsupport
