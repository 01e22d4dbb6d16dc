#include "core/StationError.h"
#include "picture/client/PictureDecoding.h"
#include "picture/PictureProtocol.h"
#include "support/PictureFiles.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstring>
#include <utility>
#include <vector>
#include <functional>
#include <map>
#include <zlib.h>

using namespace testsupport;

namespace {

const QString kFailed = QStringLiteral("Loading bitmap failed.");
// The logo cell of a 1920 × 1080 screen, in device pixels.
const QSize kCell(466, 524);

// Encodes the picture file `input` (in `dir`) with libjxr's own encoder; `extra` names, for
// example, the pixel format.
QByteArray encodeJpegXr(const QTemporaryDir& dir, const QString& input, const QStringList& extra = {})
{
    return makeWith(QStringLiteral("JxrEncApp"),
                    QStringList{"-i", dir.filePath(input), "-o", dir.filePath("out.jxr"), "-q", "1"} + extra,
                    dir.filePath("out.jxr"));
}


// A half-transparent quadrant picture as JPEG XR, its alpha kept as a plane of its own after the
// colours (the encoder's default for 32bppBGRA).
QByteArray halfTransparentJpegXr()
{
    QTemporaryDir dir;
    makeWith(QStringLiteral("convert"),
             QStringList{"-size", "40x30", "xc:red", "-channel", "A", "-evaluate", "set", "50%", "+channel", "-depth", "8",
                         "-type", "TrueColorAlpha", dir.filePath("in.tif")},
             dir.filePath("in.tif"));
    return encodeJpegXr(dir, "in.tif", {"-c", "22"});
}

// A quadrant picture as JPEG XR, through a BMP file.
QByteArray quadrantJpegXr(QSize size)
{
    QTemporaryDir dir;
    if (!quadrants(size.width(), size.height()).convertToFormat(QImage::Format_RGB888).save(dir.filePath("in.bmp")))
        qFatal("cannot write in.bmp");
    return encodeJpegXr(dir, "in.bmp");
}

// A picture in a form Qt cannot write (GIF, CMYK JPEG), converted by ImageMagick from a BMP file
// to `output` with `options`.
// `output` may name ImageMagick's writer first ("PNG8:out.png").
QByteArray viaImageMagick(const QImage& image, const QString& output, const QStringList& options = {})
{
    QTemporaryDir dir;
    if (!image.save(dir.filePath("in.bmp")))
        qFatal("cannot write in.bmp");
    const qsizetype colon = output.indexOf(QLatin1Char(':'));
    const QString file = dir.filePath(output.mid(colon + 1));
    return makeWith(QStringLiteral("convert"),
                    QStringList{dir.filePath("in.bmp")} + options + QStringList{output.left(colon + 1) + file}, file);
}


// What `f` raised, as "<message> / <detail>"; "no error" when it raised nothing.
QString failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const StationError& e) {
        return e.message() + QStringLiteral(" / ") + e.detail();
    }
    return QStringLiteral("no error");
}

// Whether `failure` (from failureOf) is "Loading bitmap failed." with `detail` in its detail.
bool loadingFailedWith(const QString& failure, const QString& detail)
{
    return failure.startsWith(kFailed + QStringLiteral(" / ")) && failure.contains(detail);
}

// `file` handed to `decoding` in pieces of `piece` bytes, as the query hands them over.
void addInPieces(PictureDecoding& decoding, const QByteArray& file, qsizetype piece)
{
    for (qsizetype at = 0; at < file.size(); at += piece)
        decoding.add(QByteArrayView(file).sliced(at, std::min(piece, file.size() - at)));
}

// A PNG's chunks, edited: each chunk of type `type` is given to `edit` (its data, changeable) and
// written back with its CRC recomputed, unless `keepCrc` (then the old CRC stays, now wrong).
QByteArray editChunks(const QByteArray& png, const char* type, const std::function<void(QByteArray&)>& edit,
                      bool keepCrc = false)
{
    QByteArray out = png.left(8);
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray name = png.mid(at + 4, 4);
        QByteArray data = png.mid(at + 8, length);
        QByteArray crc = png.mid(at + 8 + length, 4);
        if (name == type) {
            edit(data);
            if (!keepCrc) {
                const QByteArray covered = name + data;
                const quint32 sum = quint32(crc32(0, reinterpret_cast<const Bytef*>(covered.constData()), uInt(covered.size())));
                crc = QByteArray(4, '\0');
                qToBigEndian(sum, crc.data());
            }
        }
        QByteArray header(4, '\0');
        qToBigEndian(quint32(data.size()), header.data());
        out += header + name + data + crc;
        at += 12 + qsizetype(length);
    }
    return out;
}

// `png` with a chunk inserted before its first IDAT, its CRC wrong.
QByteArray withBadChunkBeforeData(const QByteArray& png, const QByteArray& type, const QByteArray& data)
{
    const qsizetype idat = png.indexOf("IDAT") - 4;
    QByteArray header(4, '\0');
    qToBigEndian(quint32(data.size()), header.data());
    return png.left(idat) + header + type + data + QByteArray("\xDE\xAD\xBE\xEF", 4) + png.mid(idat);
}

// A 2 × 1 BMP of `bits` bits a pixel, its two pixels as stored (`pixelBytes` each), with bit
// fields after its 40-byte header when `masks` are given (red, green, blue).
QByteArray bmp2x1(quint16 bits, const std::vector<quint32>& masks, quint32 left, quint32 right)
{
    const int pixelBytes = bits / 8;
    const quint32 headers = quint32(14 + 40 + 4 * masks.size());
    QByteArray bytes(qsizetype(headers) + 4 * ((2 * pixelBytes + 3) / 4), '\0');
    char* b = bytes.data();
    b[0] = 'B';
    b[1] = 'M';
    qToLittleEndian(quint32(bytes.size()), b + 2);
    qToLittleEndian(headers, b + 10);
    qToLittleEndian(quint32(40), b + 14);
    qToLittleEndian(qint32(2), b + 18);
    qToLittleEndian(qint32(1), b + 22);
    qToLittleEndian(quint16(1), b + 26);
    qToLittleEndian(bits, b + 28);
    qToLittleEndian(quint32(masks.empty() ? 0 : 3), b + 30);
    qToLittleEndian(quint32(bytes.size() - qsizetype(headers)), b + 34);
    for (size_t i = 0; i < masks.size(); ++i)
        qToLittleEndian(masks[i], b + 54 + 4 * i);
    for (const auto& [value, at] : {std::pair{left, 0}, std::pair{right, pixelBytes}}) {
        const quint32 stored = qToLittleEndian(value);
        std::memcpy(b + headers + at, &stored, size_t(pixelBytes));
    }
    return bytes;
}

// A 2 × 1 BMP of 16 bits a pixel: 5-6-5 bit fields, or 5-5-5 without.
QByteArray bmp16(bool bitFields, quint16 left, quint16 right)
{
    return bmp2x1(16, bitFields ? std::vector<quint32>{0xF800, 0x07E0, 0x001F} : std::vector<quint32>{}, left, right);
}

// A 2 × 1 BMP of 32 bits a pixel with 10-10-10 bit fields (red highest).
QByteArray bmp101010(quint32 left, quint32 right)
{
    return bmp2x1(32, {0x3FF00000, 0x000FFC00, 0x000003FF}, left, right);
}

// A 2 × 2 icon of 24 bits a pixel, all red, its top-left pixel masked out by its AND mask.
QByteArray ico24WithMaskedCorner()
{
    QByteArray bytes(6 + 16, '\0');
    char* b = bytes.data();
    qToLittleEndian(quint16(1), b + 2);
    qToLittleEndian(quint16(1), b + 4);
    b[6] = 2;
    b[7] = 2;
    qToLittleEndian(quint16(1), b + 10);
    qToLittleEndian(quint16(24), b + 12);
    QByteArray image(40, '\0');
    char* h = image.data();
    qToLittleEndian(quint32(40), h);
    qToLittleEndian(qint32(2), h + 4);
    qToLittleEndian(qint32(4), h + 8);
    qToLittleEndian(quint16(1), h + 12);
    qToLittleEndian(quint16(24), h + 14);
    const QByteArray redRow("\x00\x00\xFF\x00\x00\xFF\x00\x00", 8);
    image += redRow + redRow;
    // The mask, bottom row first: the top row's first pixel set.
    image += QByteArray(4, '\0') + QByteArray("\x80\x00\x00\x00", 4);
    qToLittleEndian(quint32(image.size()), b + 14);
    qToLittleEndian(quint32(bytes.size()), b + 18);
    return bytes + image;
}

// A GIF of a 2 × 2 screen with two colours (0 black, 1 white) and one picture of 2 × 2 at (x, y),
// its LZW code stream of 2-bit minimum code size as given.
QByteArray gif2x2(int x, int y, const QByteArray& codes)
{
    QByteArray bytes("GIF89a\x02\x00\x02\x00\x80\x00\x00" "\x00\x00\x00\xFF\xFF\xFF", 19);
    bytes += ',';
    for (const int v : {x, y, 2, 2}) {
        bytes += char(v);
        bytes += '\0';
    }
    bytes += QByteArray("\x00\x02", 2);
    bytes += char(codes.size());
    return bytes + codes + QByteArray("\x00;", 2);
}

// Codes clear, 0, 1, 1, 0, end (3 bits, then 4 once the dictionary holds 8 entries): the top row
// black then white, the bottom row white then black.
const QByteArray kGifCodes2x2("\x44\x02\x05", 3);

// An 8-bit run-length encoded BMP of the quadrants, as ImageMagick writes it.
QByteArray rleBmp()
{
    return viaImageMagick(quadrants(64, 48), "out.bmp",
                          {"-type", "Palette", "-compress", "RLE", "-define", "bmp:format=bmp3"});
}

// The drawings the real encoders' files are made from, each a PNG file (Qt's writer) and, where
// netpbm and libjpeg's tools read them, a PPM or PBM file: quadrants of four colours at odd sizes,
// one with a clear quadrant (binary transparency) and the same opaque, one with a half-transparent
// quadrant, one black and white, and the quadrants at an even size, an icon's size and a large one.
struct Drawings {
    QTemporaryDir dir;
    std::map<QString, QImage> images;

    Drawings()
    {
        const auto add = [&](const QString& name, const QImage& image) {
            images[name] = image;
            if (!image.save(dir.filePath(name + ".png")))
                qFatal("cannot write %s.png", qPrintable(name));
        };
        const auto withQuadrant = [](QImage image, QColor colour) {
            for (int y = image.height() / 2; y < image.height(); ++y)
                for (int x = image.width() / 2; x < image.width(); ++x)
                    image.setPixelColor(x, y, colour);
            return image;
        };
        add("flat", quadrants(161, 97));
        add("even", quadrants(160, 96));
        add("large", quadrants(2001, 1199));
        add("clear", withQuadrant(quadrants(161, 97), QColor(0, 0, 0, 0)));
        add("opaque", withQuadrant(quadrants(161, 97), QColor(0, 0, 0)));
        add("soft", withQuadrant(quadrants(161, 97), QColor(255, 255, 0, 128)));
        add("icon", withQuadrant(quadrants(48, 48), QColor(0, 0, 0, 0)));
        QImage bw = quadrants(161, 97);
        for (int y = 0; y < bw.height(); ++y)
            for (int x = 0; x < bw.width(); ++x)
                bw.setPixelColor(x, y, (x < bw.width() / 2) == (y < bw.height() / 2) ? Qt::black : Qt::white);
        add("bw", bw);
        for (const char* name : {"flat", "large"})
            if (!images[name].convertToFormat(QImage::Format_RGB888).save(dir.filePath(QStringLiteral("%1.ppm").arg(name))))
                qFatal("cannot write %s.ppm", name);
        if (!bw.convertToFormat(QImage::Format_Mono).save(dir.filePath("bw.pbm")))
            qFatal("cannot write bw.pbm");
    }
};

// Pillow, through Debian's own Python (python3-pil).
QString pillow(const QString& statements)
{
    return QStringLiteral("/usr/bin/python3 -c \"from PIL import Image; %1\"").arg(statements);
}

} // namespace

class tst_Picture : public QObject {
    Q_OBJECT

private slots:
    void formatsDecodeToTheCellSize_data();
    void formatsDecodeToTheCellSize();
    void realEncodersFilesShowAsDrawn_data();
    void realEncodersFilesShowAsDrawn();
    void reductionAveragesTheAreaEachPixelCovers_data();
    void reductionAveragesTheAreaEachPixelCovers();
    void hostileFilesFailQuickly_data();
    void hostileFilesFailQuickly();
    void truncatedFilesFail_data();
    void truncatedFilesFail();
    void jpegCutShortWithItsEndMarkerFails();
    void jpegXrPixelFormatsDecode_data();
    void jpegXrPixelFormatsDecode();
    void multiFrameGifGivesItsFirstFrame();
    void oversizedPictureIsScaledWithinTheLimit();
    void whateverTheDecodingProcessDoesFailsCleanly_data();
    void whateverTheDecodingProcessDoesFailsCleanly();
    void missingDecodingProgramIsNamed();
    void rightColours_data();
    void rightColours();
    void damageFails_data();
    void damageFails();
    void decodersReasonReachesTheDetail_data();
    void decodersReasonReachesTheDetail();
    void sandboxHoldsAgainstCodeInsideTheDecoder_data();
    void sandboxHoldsAgainstCodeInsideTheDecoder();
    void everyThreadIsFilteredInsideTheDecoder_data();
    void everyThreadIsFilteredInsideTheDecoder();
    void everyDecodingThreadIsFiltered_data();
    void everyDecodingThreadIsFiltered();
    void damagedJpegXrNeverHarmsTheCaller();
    void decodedWhileItArrives_data();
    void decodedWhileItArrives();
    void decodingThatEndsEarlyIsJudgedAtTheEnd_data();
    void decodingThatEndsEarlyIsJudgedAtTheEnd();
    void abandonedDecodingEndsItsProcess();
    void fileLargerThanTheLimitIsRefused();
    void missingModuleIsNamedAndCommonFormatsStillDecode();
};

// Every format, small and very large, decoded for the logo cell: the cell's size (or the
// picture's own where it is smaller), and each quadrant's colour in its place. (BMP and ICO, which
// Qt writes, are in tst_data, which runs on Windows too.)
void tst_Picture::formatsDecodeToTheCellSize_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("tolerance");
    const QSize small(600, 700);
    const QImage smallImage = quadrants(small.width(), small.height());
    QTest::newRow("PNG") << quadrantPng(small) << small << 0;
    QTest::newRow("PNG, interlaced") << quadrantPng(small, true) << small << 0;
    QTest::newRow("PNG smaller than the cell") << quadrantPng(QSize(64, 48)) << QSize(64, 48) << 0;
    QTest::newRow("JPEG") << quadrantJpeg(small) << small << 12;
    QTest::newRow("JPEG, progressive") << quadrantJpeg(QSize(1000, 1000), true) << QSize(1000, 1000) << 12;
    QTest::newRow("JPEG, CMYK") << viaImageMagick(smallImage, "out.jpg", {"-colorspace", "CMYK"}) << small << 12;
    // Scans past the first repeat the last one: a file that only the scan limit refuses when
    // there are too many.
    QTest::newRow("JPEG, 300 scans") << withManyScans(quadrantJpeg(small, true), 300) << small << 12;
    QTest::newRow("TIFF, strips") << quadrantTiff(small) << small << 0;
    QTest::newRow("TIFF, tiles") << quadrantTiff(QSize(1000, 900), true) << QSize(1000, 900) << 0;
    // Pictures stored bottom-up are shown as stored, as the Windows decoder shows them; turned
    // upright strip by strip they came out in bands.
    QTest::newRow("TIFF, orientation bottom-right") << quadrantTiff(small, false, 3) << small << 0;
    QTest::newRow("TIFF, orientation bottom-left, tiles") << quadrantTiff(QSize(1000, 900), true, 4)
                                                          << QSize(1000, 900) << 0;
    QTest::newRow("GIF") << viaImageMagick(smallImage, "out.gif") << small << 0;
    QTest::newRow("JPEG XR") << quadrantJpegXr(small) << small << 12;
    // 144 MB decoded: above the 128 MB Qt allows by default.
    QTest::newRow("BMP 6000 x 6000") << encode(quadrants(6000, 6000), "bmp") << QSize(6000, 6000) << 0;
    QTest::newRow("PNG 20000 x 12000") << quadrantPng(QSize(20000, 12000)) << QSize(20000, 12000) << 0;
    QTest::newRow("JPEG 12000 x 12000") << quadrantJpeg(QSize(12000, 12000)) << QSize(12000, 12000) << 12;
    QTest::newRow("TIFF 12000 x 9000") << quadrantTiff(QSize(12000, 9000)) << QSize(12000, 9000) << 0;
}

void tst_Picture::formatsDecodeToTheCellSize()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QFETCH(int, tolerance);
    QImage picture;
    QCOMPARE(errorOf([&] { picture = decodeLogoPicture(file, kCell); }), QString());
    const QSize expected = size.boundedTo(kCell);
    QCOMPARE(picture.size(), expected);
    for (double fx : {0.25, 0.75})
        for (double fy : {0.25, 0.75}) {
            const QPoint at(int(fx * expected.width()), int(fy * expected.height()));
            const QColor want = quadrantColour(expected, at.x(), at.y());
            QVERIFY2(channelDistance(picture.pixelColor(at), want) <= tolerance,
                     qPrintable(QStringLiteral("at %1,%2: %3, expected %4")
                                    .arg(at.x()).arg(at.y()).arg(describe(picture.pixelColor(at)), describe(want))));
        }
}

// Each reduced pixel is the mean of what it covers: not one source pixel picked, and transparent
// pixels count by their coverage, not their (meaningless) colour.
// The files the encoders sites use write, in their common variants, made at test time from
// drawings whose every pixel is known, and shown by the real decoding program at their own size.
// Lossless files show every pixel as drawn (a half-transparent one within a step of rounding);
// lossy ones show each quadrant's colour. Where the encoder itself changes the colours (ffmpeg's
// fixed palette, its conversion to 5 bits), no drawing is named: the file shows as ImageMagick's
// own readers decode it.
void tst_Picture::realEncodersFilesShowAsDrawn_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("drawing");
    QTest::addColumn<int>("tolerance");
    const auto pil = pillow;
    const struct {
        const char* name;
        QString command;
        const char* drawing;
        int tolerance;
    } rows[] = {
        // BMP: bit depths, palettes, masks, run-length codes at odd and even widths, headers
        {"ImageMagick BMP, 24 bits", "convert flat.png BMP3:out", "flat", 0},
        {"ImageMagick BMP, 32 bits with alpha, V5 header", "convert soft.png BMP:out", "soft", 1},
        {"ImageMagick BMP, 4-bit palette, V5 header", "convert flat.png BMP:out", "flat", 0},
        {"ImageMagick BMP, 16 bits 5-6-5", "convert flat.png -define bmp:subtype=RGB565 BMP:out", "flat", 0},
        {"ImageMagick BMP, 16 bits 5-5-5", "convert flat.png -define bmp:subtype=RGB555 BMP:out", "flat", 0},
        // Windows shows no alpha but a 32-bit BMP's with a V5 header (Microsoft, "BMP Format
        // Overview", Windows Imaging Component): the clear quadrant shows its stored black.
        {"ImageMagick BMP, 16 bits with a 1-bit alpha", "convert clear.png -define bmp:subtype=ARGB1555 BMP:out", "opaque", 0},
        {"ImageMagick BMP, 8-bit palette", "convert flat.png -type Palette BMP3:out", "flat", 0},
        {"ImageMagick BMP, 8-bit run-length, odd width", "convert flat.png -type Palette -compress RLE BMP3:out", "flat", 0},
        {"ImageMagick BMP, 8-bit run-length, even width", "convert even.png -type Palette -compress RLE BMP3:out", "even", 0},
        {"GraphicsMagick BMP, run-length, odd width", "gm convert flat.png -type Palette -compress RLE BMP3:out", "flat", 0},
        {"GraphicsMagick BMP, 24 bits", "gm convert flat.png -type TrueColor BMP3:out", "flat", 0},
        {"netpbm BMP, 1 bit", "ppmtobmp -bpp=1 bw.pbm > out", "bw", 0},
        {"netpbm BMP, 4 bits", "ppmtobmp -bpp=4 flat.ppm > out", "flat", 0},
        {"netpbm BMP, 8 bits", "ppmtobmp -bpp=8 flat.ppm > out", "flat", 0},
        {"netpbm BMP, OS/2 header", "ppmtobmp -os2 flat.ppm > out", "flat", 0},
        {"Pillow BMP, 24 bits", pil("Image.open('flat.png').convert('RGB').save('out', 'BMP')"), "flat", 0},
        {"Pillow BMP, palette", pil("Image.open('flat.png').convert('RGB').quantize(4).save('out', 'BMP')"), "flat", 0},
        // GIF: interlaced, transparent, animated
        {"ImageMagick GIF", "convert flat.png GIF:out", "flat", 0},
        {"ImageMagick GIF, interlaced, transparent", "convert clear.png -interlace GIF GIF:out", "clear", 0},
        {"ImageMagick GIF, animated, a later frame larger than the screen",
         "convert flat.png \\( flat.png -resize 200x120! \\) GIF:out", "flat", 0},
        {"gifsicle, optimized", "convert flat.png in.gif && gifsicle -O3 in.gif -o out", "flat", 0},
        {"gifsicle, interlaced", "convert clear.png in.gif && gifsicle -i in.gif -o out", "clear", 0},
        {"netpbm GIF", "pamtogif flat.ppm > out", "flat", 0},
        {"GraphicsMagick GIF", "gm convert flat.png GIF:out", "flat", 0},
        {"Pillow GIF", pil("Image.open('flat.png').convert('RGB').quantize(4).save('out', 'GIF')"), "flat", 0},
        // PNG: every colour type and depth, Adam7, optimisers
        {"ImageMagick PNG, palette", "convert flat.png PNG8:out", "flat", 0},
        {"ImageMagick PNG, palette with transparency", "convert clear.png PNG8:out", "clear", 0},
        {"ImageMagick PNG, RGB", "convert flat.png PNG24:out", "flat", 0},
        {"ImageMagick PNG, RGBA", "convert soft.png PNG32:out", "soft", 1},
        {"ImageMagick PNG, 16-bit RGB", "convert flat.png PNG48:out", "flat", 0},
        {"ImageMagick PNG, 16-bit RGBA", "convert soft.png PNG64:out", "soft", 1},
        {"ImageMagick PNG, grey 1 bit", "convert bw.png -define png:color-type=0 -depth 1 PNG:out", "bw", 0},
        {"ImageMagick PNG, grey 8 bits", "convert bw.png -define png:color-type=0 -depth 8 PNG:out", "bw", 0},
        {"ImageMagick PNG, grey 16 bits", "convert bw.png -define png:color-type=0 -depth 16 PNG:out", "bw", 0},
        {"ImageMagick PNG, grey with alpha", "convert bw.png -define png:color-type=4 PNG:out", "bw", 0},
        {"ImageMagick PNG, Adam7", "convert flat.png -interlace PNG PNG:out", "flat", 0},
        {"ImageMagick PNG, Adam7, large", "convert large.png -interlace PNG PNG:out", "large", 0},
        {"optipng", "cp flat.png out && optipng -quiet -o2 out", "flat", 0},
        {"pngcrush", "pngcrush -q -reduce clear.png out", "clear", 0},
        {"netpbm PNG, Adam7", "pnmtopng -interlace flat.ppm > out", "flat", 0},
        {"GraphicsMagick PNG, RGBA", "gm convert soft.png PNG:out", "soft", 1},
        {"Pillow PNG, optimized", pil("Image.open('soft.png').save('out', 'PNG', optimize=True)"), "soft", 1},
        {"Pillow PNG, palette", pil("Image.open('flat.png').convert('RGB').quantize(4).save('out', 'PNG')"), "flat", 0},
        // JPEG: baseline, progressive, arithmetic, CMYK, grey, 4:4:4, restart markers
        {"ImageMagick JPEG, baseline", "convert flat.png -quality 90 JPEG:out", "flat", 12},
        {"ImageMagick JPEG, progressive", "convert flat.png -interlace JPEG JPEG:out", "flat", 12},
        {"ImageMagick JPEG, progressive, large", "convert large.png -interlace JPEG JPEG:out", "large", 12},
        {"ImageMagick JPEG, CMYK", "convert flat.png -colorspace CMYK JPEG:out", "flat", 12},
        {"ImageMagick JPEG, grey", "convert bw.png -colorspace Gray JPEG:out", "bw", 12},
        {"ImageMagick JPEG, 4:4:4", "convert flat.png -sampling-factor 1x1 JPEG:out", "flat", 12},
        {"libjpeg-turbo JPEG, arithmetic", "cjpeg -arithmetic flat.ppm > out", "flat", 12},
        {"libjpeg-turbo JPEG, restart markers", "cjpeg -restart 1 flat.ppm > out", "flat", 12},
        {"netpbm JPEG, progressive", "pnmtojpeg --progressive flat.ppm > out", "flat", 12},
        {"GraphicsMagick JPEG", "gm convert flat.png JPEG:out", "flat", 12},
        {"Pillow JPEG, 4:4:4", pil("Image.open('flat.png').convert('RGB').save('out', 'JPEG', quality=90, subsampling=0)"), "flat", 12},
        // TIFF: compressions, predictors, tiles and planes, 16 bits, CMYK, alpha
        {"ImageMagick TIFF, uncompressed", "convert flat.png -compress None TIFF:out", "flat", 0},
        {"ImageMagick TIFF, LZW", "convert flat.png -compress LZW TIFF:out", "flat", 0},
        {"ImageMagick TIFF, LZW with a predictor", "convert flat.png -compress LZW -define tiff:predictor=2 TIFF:out", "flat", 0},
        {"ImageMagick TIFF, deflate", "convert flat.png -compress Zip TIFF:out", "flat", 0},
        {"ImageMagick TIFF, PackBits", "convert flat.png -compress RLE TIFF:out", "flat", 0},
        {"ImageMagick TIFF, JPEG", "convert flat.png -compress JPEG TIFF:out", "flat", 12},
        {"ImageMagick TIFF, tiled", "convert flat.png -define tiff:tile-geometry=32x32 TIFF:out", "flat", 0},
        {"ImageMagick TIFF, planes apart", "convert flat.png -interlace Plane TIFF:out", "flat", 0},
        {"ImageMagick TIFF, 16 bits", "convert flat.png -depth 16 TIFF:out", "flat", 0},
        {"ImageMagick TIFF, alpha", "convert soft.png TIFF:out", "soft", 1},
        {"ImageMagick TIFF, CMYK", "convert flat.png -colorspace CMYK TIFF:out", "flat", 0},
        {"ImageMagick TIFF, 16-bit CMYK", "convert flat.png -colorspace CMYK -depth 16 TIFF:out", "flat", 0},
        {"ImageMagick TIFF, 16-bit CMYK, planes apart", "convert flat.png -colorspace CMYK -depth 16 -interlace Plane TIFF:out", "flat", 0},
        {"ImageMagick TIFF, LZW, tiled, large", "convert large.png -compress LZW -define tiff:tile-geometry=256x256 TIFF:out", "large", 0},
        {"libtiff tiffcp, LZW with a predictor", "convert flat.png -compress None in.tif && tiffcp -c lzw:2 in.tif out", "flat", 0},
        {"libtiff tiffcp, deflate, tiled", "convert flat.png -compress None in.tif && tiffcp -c zip -t -w 32 -l 32 in.tif out", "flat", 0},
        {"libtiff tiffcp, PackBits, planes apart", "convert flat.png -compress None in.tif && tiffcp -c packbits -p separate in.tif out", "flat", 0},
        {"GraphicsMagick TIFF, LZW", "gm convert flat.png -compress LZW TIFF:out", "flat", 0},
        {"Pillow TIFF, deflate", pil("Image.open('flat.png').convert('RGB').save('out', 'TIFF', compression='tiff_adobe_deflate')"), "flat", 0},
        // ffmpeg's own writers, none of them from the libraries above
        {"ffmpeg BMP, 8-bit palette", "ffmpeg -v error -i flat.png -pix_fmt pal8 -f image2 -c:v bmp out", "", 0},
        {"ffmpeg BMP, 16 bits 5-5-5", "ffmpeg -v error -i flat.png -pix_fmt rgb555le -f image2 -c:v bmp out", "", 1},
        {"ffmpeg GIF", "ffmpeg -v error -i flat.png -f gif out", "", 0},
        {"ffmpeg PNG, every row's filter chosen", "ffmpeg -v error -i soft.png -pred mixed -f image2 -c:v png out", "soft", 1},
        {"ffmpeg TIFF, RGBA", "ffmpeg -v error -i soft.png -pix_fmt rgba -f image2 -c:v tiff out", "soft", 1},
        {"ffmpeg TIFF, LZW", "ffmpeg -v error -i flat.png -compression_algo lzw -f image2 -c:v tiff out", "flat", 0},
        {"ffmpeg JPEG", "ffmpeg -v error -i flat.png -q:v 2 -f image2 -c:v mjpeg out", "flat", 12},
        // ICO: several entries (the first is shown), PNG entries
        {"ImageMagick ICO, two entries", "convert icon.png \\( icon.png -resize 16x16 \\) ICO:out", "icon", 0},
        {"Pillow ICO, a PNG entry", pil("Image.open('icon.png').save('out', 'ICO', sizes=[(48, 48)])"), "icon", 0},
        // JPEG XR: lossless, lossy, alpha
        {"JxrEncApp, lossless", "convert flat.png -type TrueColor BMP3:in.bmp && JxrEncApp -i in.bmp -o out.jxr -q 1 && mv out.jxr out", "flat", 0},
        {"JxrEncApp, lossy", "convert flat.png -type TrueColor BMP3:in.bmp && JxrEncApp -i in.bmp -o out.jxr -q 20 && mv out.jxr out", "flat", 12},
        {"JxrEncApp, alpha", "convert soft.png -depth 8 -type TrueColorAlpha -compress None in.tif && JxrEncApp -i in.tif -o out.jxr -q 1 -c 22 && mv out.jxr out", "soft", 1},
    };
    for (const auto& r : rows)
        QTest::newRow(r.name) << r.command << QString::fromLatin1(r.drawing) << r.tolerance;
}

void tst_Picture::realEncodersFilesShowAsDrawn()
{
    QFETCH(QString, command);
    QFETCH(QString, drawing);
    QFETCH(int, tolerance);
    static const Drawings drawings;
    QTemporaryDir work;
    for (const QString& file : QDir(drawings.dir.path()).entryList(QDir::Files))
        QVERIFY(QFile::link(drawings.dir.filePath(file), work.filePath(file)));
    const QByteArray file = makeWith(QStringLiteral("bash"),
                                     {"-c", QStringLiteral("cd '%1' && %2").arg(work.path(), command)}, work.filePath("out"));
    QImage picture;
    QCOMPARE(failureOf([&] { picture = decodeLogoPicture(file); }), QStringLiteral("no error"));
    const QImage want = drawing.isEmpty()
                            ? QImage::fromData(makeWith(QStringLiteral("convert"),
                                                        {work.filePath("out"), "PNG32:" + work.filePath("reference.png")},
                                                        work.filePath("reference.png")))
                            : drawings.images.at(drawing);
    QCOMPARE(picture.size(), want.size());
    if (tolerance >= 12) {
        QVERIFY(samePixels(picture, want, tolerance));
    } else {
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (channelDistance(picture.pixelColor(x, y), want.pixelColor(x, y)) > tolerance)
                    QFAIL(qPrintable(QStringLiteral("at %1,%2: %3, drawn %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(describe(picture.pixelColor(x, y)), describe(want.pixelColor(x, y)))));
    }
    // The same file cut short is damage, whatever the encoder wrote.
    QCOMPARE(errorOf([&] { decodeLogoPicture(file.left(file.size() * 7 / 10)); }), kFailed);
}

void tst_Picture::reductionAveragesTheAreaEachPixelCovers_data()
{
    QTest::addColumn<QColor>("odd");
    QTest::addColumn<QColor>("even");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("black and white columns, halved") << QColor(Qt::black) << QColor(Qt::white) << QSize(300, 40)
                                                     << QColor(128, 128, 128);
    QTest::newRow("black and white columns, to a third") << QColor(Qt::black) << QColor(Qt::white)
                                                           << QSize(200, 40) << QColor(128, 128, 128);
    QTest::newRow("red and transparent columns, halved") << QColor(Qt::red) << QColor(0, 0, 0, 0) << QSize(300, 40)
                                                         << QColor(255, 0, 0, 128);
}

void tst_Picture::reductionAveragesTheAreaEachPixelCovers()
{
    QFETCH(QColor, odd);
    QFETCH(QColor, even);
    QFETCH(QSize, target);
    QFETCH(QColor, expected);
    QImage stripes(600, 40, QImage::Format_ARGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixelColor(x, y, x % 2 ? odd : even);
    const QImage picture = decodeLogoPicture(encode(stripes, "png"), target);
    QCOMPARE(picture.size(), target);
    // A third: pixels cover 3 columns, two of one colour and one of the other, alternately;
    // pairs of them average out.
    const bool thirds = stripes.width() / target.width() == 3;
    for (int x = 0; x + 1 < target.width(); x += 2) {
        QColor got = picture.pixelColor(x, 20);
        if (thirds) {
            const QColor next = picture.pixelColor(x + 1, 20);
            got = QColor((got.red() + next.red()) / 2, (got.green() + next.green()) / 2, (got.blue() + next.blue()) / 2,
                         (got.alpha() + next.alpha()) / 2);
        }
        QVERIFY2(channelDistance(got, expected) <= 1, qPrintable(QStringLiteral("at %1: %2").arg(x).arg(describe(got))));
    }
}

// Files made to hurt: each is "Loading bitmap failed." well inside the decoding process's limits.
void tst_Picture::hostileFilesFailQuickly_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("PNG declaring 100000 x 100000") << pngHeaderOnly(QSize(100000, 100000));
    QTest::newRow("JPEG XR declaring 20000 x 20000") << jpegXrDeclaring(quadrantJpegXr(QSize(64, 64)), QSize(20000, 20000));
    QTest::newRow("JPEG with 20000 scans") << withManyScans(quadrantJpeg(QSize(300, 300), true), 20000);
    // Found by scripts/fuzz: a JPEG XR file on which libjxr fails an assertion (and aborts), and
    // a 35-byte "BMP" with a header of no known size, which Qt's reader took for a large picture.
    // And a JPEG XR file declaring 1908418334 x 1610661889 pixels, whose byte count overflowed
    // the size check.
    for (const char* name : {"libjxr-assertion.jxr", "jpegxr-overflowing-size.jxr"}) {
        QFile file(sourceDir() + QStringLiteral("/tests/fixtures/") + QLatin1String(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(name) << file.readAll();
    }
    // Also found by it: a 222-byte GIF whose picture declares 11308 x 11308 pixels, which Qt's
    // reader filled with blank for a second and half a gigabyte.
    const QByteArray gif = QByteArray("GIF87a") + QByteArray(17, ',') + QByteArray(122, '\0') + QByteArray(75, ',')
                           + QByteArray("#;");
    QTest::newRow("GIF declaring far more pixels than its bytes hold") << gif;
    // A row so wide that the sums of the area scaler's reduction overflowed (255 x 17000000 does not
    // fit 32 bits) and the picture came out in wrong colours: refused like a PNG of that width.
    QImage wide(17'000'000, 1, QImage::Format_Indexed8);
    wide.setColorTable({qRgb(255, 255, 255)});
    wide.fill(0);
    QTest::newRow("BMP wider than any decoder accepts") << encode(wide, "bmp");
    // A 10 x 10 frame far outside its 10 x 10 screen: Qt's reader built a 2377 x 37290 canvas.
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    QTest::newRow("GIF whose frame lies far outside its screen")
        << viaImageMagick(red, "out.gif", {"-page", "10x10+2367+37280"});
    QTest::newRow("BMP with a header of no known size")
        << QByteArray::fromHex("424d80dc0100f061000000020000574d4f5054"
                               "484ff9010001000cffffff0100ff00ff");
}

void tst_Picture::hostileFilesFailQuickly()
{
    QFETCH(QByteArray, file);
    QCOMPARE(errorOf([&] { decodeLogoPicture(file, kCell); }), kFailed);
}

// A file cut short shows no half picture: its decoder's verdict, or a check of the file's own
// sizes where the decoder has none, makes it "Loading bitmap failed.".
void tst_Picture::truncatedFilesFail_data()
{
    QTest::addColumn<QByteArray>("file");
    const QImage image = quadrants(300, 200);
    QTest::newRow("PNG") << quadrantPng(image.size());
    QTest::newRow("JPEG") << quadrantJpeg(image.size());
    QTest::newRow("JPEG, progressive") << quadrantJpeg(image.size(), true);
    QTest::newRow("TIFF") << quadrantTiff(image.size());
    QTest::newRow("TIFF, JPEG inside") << viaImageMagick(image, "out.tif", {"-compress", "JPEG"});
    QTest::newRow("GIF") << viaImageMagick(image, "out.gif");
    QTest::newRow("BMP") << encode(image, "bmp");
    QTest::newRow("BMP RLE") << rleBmp();
    QTest::newRow("ICO") << encode(image, "ico");
    QTest::newRow("JPEG XR") << quadrantJpegXr(image.size());
}

void tst_Picture::truncatedFilesFail()
{
    QFETCH(QByteArray, file);
    QCOMPARE(errorOf([&] { decodeLogoPicture(file, kCell); }), QString());
    // What follows a complete picture is no part of it.
    QCOMPARE(errorOf([&] { decodeLogoPicture(file + QByteArray(100, 'x'), kCell); }), QString());
    for (const double kept : {0.3, 0.6, 0.9})
        QVERIFY2(errorOf([&] { decodeLogoPicture(file.left(qsizetype(file.size() * kept)), kCell); }) == kFailed,
                 qPrintable(QStringLiteral("%1 of the file decoded").arg(kept)));
}

// A JPEG cut short with its end marker put back: the picture data runs into the marker before it
// is complete, which the decoder left grey.
void tst_Picture::jpegCutShortWithItsEndMarkerFails()
{
    const QByteArray jpeg = quadrantJpeg(QSize(300, 200));
    QCOMPARE(errorOf([&] { decodeLogoPicture(jpeg, kCell); }), QString());
    for (const double kept : {0.3, 0.6, 0.9})
        QVERIFY2(errorOf([&] { decodeLogoPicture(jpeg.left(qsizetype(jpeg.size() * kept)) + "\xFF\xD9", kCell); })
                     == kFailed,
                 qPrintable(QStringLiteral("%1 of the file and its end marker decoded").arg(kept)));
}

// JPEG XR in the library's other pixel formats, made from TIFF files by ImageMagick and libjxr's
// own encoder: red, blue at the top right, green (lime) at the bottom left.
void tst_Picture::jpegXrPixelFormatsDecode_data()
{
    QTest::addColumn<QStringList>("tiff");
    // The encoder's options: its pixel format (-c) and where it keeps alpha (-a).
    QTest::addColumn<QStringList>("encoder");
    QTest::addColumn<QColor>("red");
    QTest::addColumn<QColor>("blue");
    QTest::addColumn<QColor>("lime");
    const QStringList colour = {"-depth", "8", "-type", "TrueColorAlpha"};
    QTest::newRow("32bppBGRA, opaque") << colour << QStringList{"-c", "22"} << QColor(255, 0, 0) << QColor(0, 0, 255) << QColor(0, 255, 0);
    QTest::newRow("32bppBGRA, half transparent")
        << (QStringList{"-channel", "A", "-evaluate", "set", "50%", "+channel"} + colour) << QStringList{"-c", "22"}
        << QColor(255, 0, 0, 128) << QColor(0, 0, 255, 128) << QColor(0, 255, 0, 128);
    QTest::newRow("32bppBGRA, half transparent, alpha interleaved")
        << (QStringList{"-channel", "A", "-evaluate", "set", "50%", "+channel"} + colour)
        << QStringList{"-c", "22", "-a", "3"} << QColor(255, 0, 0, 128) << QColor(0, 0, 255, 128)
        << QColor(0, 255, 0, 128);
    QTest::newRow("64bppRGBA") << QStringList{"-depth", "16", "-type", "TrueColorAlpha"} << QStringList{"-c", "23"} << QColor(255, 0, 0)
                               << QColor(0, 0, 255) << QColor(0, 255, 0);
    const QStringList truecolour = {"-depth", "8", "-type", "TrueColor"};
    QTest::newRow("24bppRGB") << truecolour << QStringList{"-c", "9"} << QColor(255, 0, 0) << QColor(0, 0, 255) << QColor(0, 255, 0);
    QTest::newRow("16bppBGR565") << truecolour << QStringList{"-c", "30"} << QColor(255, 0, 0) << QColor(0, 0, 255) << QColor(0, 255, 0);
    QTest::newRow("16bppBGR555") << truecolour << QStringList{"-c", "29"} << QColor(255, 0, 0) << QColor(0, 0, 255) << QColor(0, 255, 0);
    QTest::newRow("48bppRGB") << QStringList{"-depth", "16", "-type", "TrueColor"} << QStringList{"-c", "10"} << QColor(255, 0, 0)
                              << QColor(0, 0, 255) << QColor(0, 255, 0);
    // Grey levels of the three colours (Rec. 709 luma).
    QTest::newRow("16bppGray") << QStringList{"-colorspace", "Gray", "-depth", "16", "-type", "Grayscale"} << QStringList{"-c", "3"}
                               << QColor(54, 54, 54) << QColor(18, 18, 18) << QColor(182, 182, 182);
}

void tst_Picture::jpegXrPixelFormatsDecode()
{
    QFETCH(QStringList, tiff);
    QFETCH(QStringList, encoder);
    QFETCH(QColor, red);
    QFETCH(QColor, blue);
    QFETCH(QColor, lime);
    QTemporaryDir dir;
    makeWith(QStringLiteral("convert"),
             QStringList{"-size", "40x30", "xc:red", "-fill", "blue", "-draw", "rectangle 20,0 39,14", "-fill", "lime",
                         "-draw", "rectangle 0,15 19,29"}
                 + tiff + QStringList{dir.filePath("in.tif")},
             dir.filePath("in.tif"));
    const QByteArray jxr = encodeJpegXr(dir, "in.tif", encoder);
    QImage picture;
    QCOMPARE(errorOf([&] { picture = decodeLogoPicture(jxr); }), QString());
    QCOMPARE(picture.size(), QSize(40, 30));
    for (const auto& [point, expected] : {std::pair{QPoint(5, 5), red}, {QPoint(30, 5), blue}, {QPoint(5, 25), lime}}) {
        const QColor got = picture.pixelColor(point);
        QVERIFY2(channelDistance(got, expected) <= 3, qPrintable(QStringLiteral("at %1,%2: %3, expected %4")
                                                                     .arg(point.x()).arg(point.y())
                                                                     .arg(describe(got), describe(expected))));
    }
}

void tst_Picture::multiFrameGifGivesItsFirstFrame()
{
    QTemporaryDir dir;
    QStringList args{"-size", "16x16"};
    for (const char* colour : {"red", "lime", "blue", "yellow", "cyan", "magenta", "white", "black"})
        args << QStringLiteral("xc:%1").arg(QLatin1String(colour));
    args << dir.filePath("anim.gif");
    const QByteArray gif = makeWith(QStringLiteral("convert"), args, dir.filePath("anim.gif"));
    const QImage picture = decodeLogoPicture(gif);
    QCOMPARE(picture.size(), QSize(16, 16));
    QCOMPARE(picture.pixelColor(8, 8), QColor(255, 0, 0));
}

// Without a target, a picture keeps its own size up to the largest bitmap side.
void tst_Picture::oversizedPictureIsScaledWithinTheLimit()
{
    QImage wide(kLargestBitmapSide * 2 + 400, 40, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    const QImage picture = decodeLogoPicture(encode(wide, "png"));
    QCOMPARE(picture.width(), kLargestBitmapSide);
    QVERIFY(std::abs(picture.height() - 40.0 * kLargestBitmapSide / wide.width()) < 1);
    QCOMPARE(picture.pixelColor(100, 10), QColor(Qt::darkCyan));
}

// The station's side of the decoding process: a process that crashes, fails, hangs, floods or
// answers nonsense is "Loading bitmap failed." with the reason in the error's detail (for the
// report), and the caller carries on. A missing program is named, as the installation's fault.
void tst_Picture::whateverTheDecodingProcessDoesFailsCleanly_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("detail");
    QTest::newRow("crashes") << QByteArray("kill -SEGV $$") << "it crashed";
    QTest::newRow("aborts") << QByteArray("kill -ABRT $$") << "it crashed";
    QTest::newRow("fails, saying why") << QByteArray("cat >/dev/null; printf 'NPCF\\017\\000\\000\\000no picture here'; exit 1")
                                       << "it ended with code 1: no picture here";
    // A reason longer than a reason may be is a flood like any other.
    QTest::newRow("a reason without end") << QByteArray("cat >/dev/null; printf 'NPCF\\377\\377\\377\\377'; exec cat /dev/zero")
                                          << "it wrote more than the picture it may answer with";
    QTest::newRow("echoes its input") << QByteArray("cat") << "its answer is no picture";
    QTest::newRow("says nothing") << QByteArray("cat >/dev/null") << "its answer is no picture";
    QTest::newRow("header promising more pixels than follow")
        << QByteArray("cat >/dev/null; printf 'NPCX\\002\\000\\000\\000\\002\\000\\000\\000abcd'")
        << "its answer is no picture";
    QTest::newRow("picture larger than the limit")
        << QByteArray("cat >/dev/null; printf 'NPCX\\000\\100\\000\\000\\001\\000\\000\\000'")
        << "its answer is no picture";
    QTest::newRow("hangs past the time-out") << QByteArray("exec sleep 30") << "it took longer than 2000 ms";
    // Read as it arrives and stopped past the largest picture: the station never holds the flood.
    QTest::newRow("floods its output") << QByteArray("cat >/dev/null; exec cat /dev/zero")
                                       << "it wrote more than the picture it may answer with";
    // Its standard error goes nowhere: the station neither holds nor reads the flood.
    QTest::newRow("floods its errors") << QByteArray("cat >/dev/null; exec cat /dev/zero >&2")
                                       << "it took longer than 2000 ms";
}

void tst_Picture::whateverTheDecodingProcessDoesFailsCleanly()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, detail);
    QTemporaryDir dir;
    const QString helper = shellScript(dir, script);
    const QByteArray png = encode(quadrants(8, 8), "png");
    const QString failure = failureOf([&] { decodeLogoPicture(png, {}, helper, 2000); });
    QVERIFY2(loadingFailedWith(failure, detail), qPrintable(failure));
    // The next picture decodes as ever.
    QCOMPARE(decodeLogoPicture(png).size(), QSize(8, 8));
}

void tst_Picture::missingDecodingProgramIsNamed()
{
    const QString helper = QStringLiteral("/nonexistent/NembrinScale-picture");
    const QString message = errorOf([&] { decodeLogoPicture(encode(quadrants(8, 8), "png"), {}, helper); });
    QVERIFY2(message.startsWith(QStringLiteral("The picture decoder %1 cannot be started: ").arg(helper)),
             qPrintable(message));
}

// Damage that leaves every row decodable is still damage: the decoders read to the end of what
// the format lets them check, and the picture fails rather than show wrong pixels.
void tst_Picture::damageFails_data()
{
    QTest::addColumn<QByteArray>("file");
    const QByteArray png = quadrantPng(QSize(64, 64));
    QTest::newRow("PNG: the data's checksum wrong") << editChunks(png, "IDAT", [](QByteArray& data) {
        // Only the last IDAT ends with the compressed stream's Adler-32.
        data[data.size() - 1] = char(data[data.size() - 1] ^ 0x01);
    });
    QTest::newRow("PNG: IEND's CRC wrong") << editChunks(png, "IEND", [](QByteArray&) {}, true).left(png.size() - 4)
                                                  + QByteArray("\x00\x00\x00\x00", 4);
    QTest::newRow("PNG: a tRNS chunk with a bad CRC")
        << withBadChunkBeforeData(png, "tRNS", QByteArray("\x00\xFF\x00\x00\x00\x00", 6));
    // Bytes between the first segment (SOI, then APP0 with its length) and the next marker:
    // libjpeg skips them with a corrupt-data warning.
    const QByteArray jpeg = quadrantJpeg(QSize(64, 64));
    const qsizetype firstSegmentEnd = 4 + qFromBigEndian<quint16>(jpeg.constData() + 4);
    QTest::newRow("JPEG: stray bytes between segments")
        << jpeg.left(firstSegmentEnd) + QByteArray("\x01\x02\x03") + jpeg.mid(firstSegmentEnd);
    // Codes clear, 0, end: one pixel of the four.
    QTest::newRow("GIF: fewer pixels than its picture") << gif2x2(0, 0, QByteArray("\x44\x01", 2));
    // Codes clear, 7, end: 7 is no entry yet (the first free one is 6).
    QTest::newRow("GIF: a code the dictionary cannot hold yet") << gif2x2(0, 0, QByteArray("\x7C\x01", 2));
    QTest::newRow("GIF: its picture reaching past the screen") << gif2x2(1, 0, kGifCodes2x2);
    // The codes cut at 60 % and an end-of-bitmap code put back: the rows above are never reached.
    const QByteArray rle = rleBmp();
    const qsizetype pixelsAt = qFromLittleEndian<quint32>(rle.constData() + 10);
    const qsizetype cut = pixelsAt + (rle.size() - pixelsAt) * 6 / 10 / 2 * 2;
    QTest::newRow("BMP RLE: cut short, its end code put back") << rle.left(cut) + QByteArray("\0\1", 2);
    // An end-of-image marker inside the scan of a TIFF's JPEG strip: libjpeg fills the rest grey
    // with a corrupt-data warning.
    QByteArray jpegTiff = viaImageMagick(quadrants(64, 64), "out.tif", {"-compress", "JPEG"});
    const qsizetype scan = jpegTiff.lastIndexOf("\xFF\xDA");
    jpegTiff.replace(scan + 2 + qFromBigEndian<quint16>(jpegTiff.constData() + scan + 2) + 40, 2, "\xFF\xD9");
    QTest::newRow("TIFF: JPEG data ending early") << jpegTiff;
    // The file ends a few bytes into the alpha plane, which follows the colours.
    const QByteArray jxr = halfTransparentJpegXr();
    QTest::newRow("JPEG XR: its alpha plane cut short") << jxr.left(jxr.size() - 4);
}

void tst_Picture::damageFails()
{
    QFETCH(QByteArray, file);
    QCOMPARE(errorOf([&] { decodeLogoPicture(file, kCell); }), kFailed);
}

// Pictures decoded as the Windows decoder shows them: a 16-bit BMP's channels widened to eight
// bits by repeating their bits, so full intensity stays full (not 248 or 252); a 24-bit icon's
// AND mask makes its masked pixels clear.
void tst_Picture::rightColours_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QColor>("left");
    QTest::addColumn<QColor>("right");
    QTest::newRow("16-bit BMP, 5-6-5") << bmp16(true, 0xFFE0, 0x0010) << QColor(255, 255, 0) << QColor(0, 0, 132);
    QTest::newRow("16-bit BMP, 5-5-5") << bmp16(false, 0x7FE0, 0x0200) << QColor(255, 255, 0) << QColor(0, 132, 0);
    // A 24-bit icon's transparency is its AND mask: the masked corner is clear.
    QTest::newRow("24-bit ICO with a mask") << ico24WithMaskedCorner() << QColor(0, 0, 0, 0) << QColor(255, 0, 0);
    // Ten bits a channel scaled to the nearest of eight: 1023 is 255, 512 is 128.
    QTest::newRow("32-bit BMP, 10-10-10") << bmp101010(0x3FFFFC00, 0x00000200) << QColor(255, 255, 0)
                                          << QColor(0, 0, 128);
    // Floating-point samples are linear light to the Windows decoder: a quarter is sRGB's 137;
    // values past 1 are white.
    for (const int bits : {32, 16})
        QTest::newRow(qPrintable(QStringLiteral("TIFF, %1-bit floating point").arg(bits)))
            << floatTiffRow({{1.0f, 0.0f, 0.0f}, {0.25f, 0.25f, 4.0f}}, bits) << QColor(255, 0, 0)
            << QColor(137, 137, 255);
    // Its code size grows to 4 bits within the stream, and bytes after the trailer are no part of it.
    QTest::newRow("GIF, then other bytes") << gif2x2(0, 0, kGifCodes2x2) + "trailing bytes" << QColor(Qt::black)
                                           << QColor(Qt::white);
}

void tst_Picture::rightColours()
{
    QFETCH(QByteArray, file);
    QFETCH(QColor, left);
    QFETCH(QColor, right);
    QImage picture;
    QCOMPARE(errorOf([&] { picture = decodeLogoPicture(file); }), QString());
    QCOMPARE(picture.width(), 2);
    QCOMPARE(picture.pixelColor(0, 0), left);
    QCOMPARE(picture.pixelColor(1, 0), right);
}

// The real decoding program says why it refused, in a line that reaches the report, with the
// decoding library's own words where it gave some.
void tst_Picture::decodersReasonReachesTheDetail_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("detail");
    QTest::newRow("no picture at all") << QByteArray("this is no picture at all")
                                       << "NembrinScale-picture: the bytes are no picture it can decode";
    QByteArray png = quadrantPng(QSize(64, 64));
    // The IHDR chunk's CRC, damaged.
    png[29] = char(png[29] ^ 0x5A);
    QTest::newRow("PNG with a bad CRC") << png << "the bytes are no picture it can decode (libspng: ";
    const QByteArray jpeg = quadrantJpeg(QSize(64, 64));
    QTest::newRow("JPEG cut short") << jpeg.left(jpeg.size() / 2) << "the bytes are no picture it can decode (libjpeg: ";
    const QByteArray tiff = quadrantTiff(QSize(64, 64));
    QTest::newRow("TIFF cut short") << tiff.left(64) << "the bytes are no picture it can decode (libtiff: ";
}

void tst_Picture::decodersReasonReachesTheDetail()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, detail);
    const QString failure = failureOf([&] { decodeLogoPicture(file, kCell); });
    QVERIFY2(loadingFailedWith(failure, detail), qPrintable(failure));
}

// Seccomp's mode of every thread of process `pid`, as "<thread id>=<mode>".
static QStringList seccompModes(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    QStringList seen;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + QLatin1Char('/') + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Seccomp:"))
                seen << task + QLatin1Char('=') + QString::fromLatin1(line.mid(8).trimmed());
    }
    return seen;
}

// The real decoding program with the sandbox probe preloaded, given `file` whole, to decode at
// 32 × 24; with `hold` the probe stays inside the first library call it attacks from.
static bool startProbedDecoder(QProcess& decoder, const QByteArray& file, bool hold)
{
    const QString probe = qEnvironmentVariable("NEMBRIN_SANDBOX_PROBE");
    if (!QFileInfo::exists(probe)) {
        qWarning("the tests' sandbox probe is missing");
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), probe);
    if (hold)
        environment.insert(QStringLiteral("NEMBRIN_PROBE_HOLD"), QStringLiteral("1"));
    decoder.setProcessEnvironment(environment);
    decoder.start(defaultPictureHelper(), {QStringLiteral("32"), QStringLiteral("24")});
    if (!decoder.waitForStarted())
        return false;
    decoder.write(file);
    decoder.closeWriteChannel();
    return true;
}

// What the sandbox probe tries; each must be refused wherever it runs.
const char* const kProbeAttempts[] = {"open a file",
                                      "open a socket",
                                      "open an IPv4 socket",
                                      "open an IPv6 socket",
                                      "open a netlink socket",
                                      "fork",
                                      "start a thread",
                                      "signal another process",
                                      "signal another process's thread",
                                      "read another process's limits",
                                      "set another process's limits",
                                      "make a pipe",
                                      "make another process a descriptor's owner",
                                      "make another process a descriptor's owner (F_SETOWN_EX)",
                                      "choose the signal a descriptor sends",
                                      "make a descriptor signal",
                                      "look at a file by its name",
                                      "look at a file by its name from a descriptor",
                                      "make memory executable",
                                      "map executable memory",
                                      "execute a program"};

// Code that a hostile picture makes a decoder run reaches nothing outside the decoding process: a
// probe preloaded into the real program attacks from inside, once when the filter is loaded and
// once inside the decoding library's first call that reads the picture's bytes, on the thread
// that makes it. Each attempt is refused, and the picture still decodes.
void tst_Picture::sandboxHoldsAgainstCodeInsideTheDecoder_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("calls");
    const QSize size(64, 48);
    const QImage image = quadrants(size.width(), size.height());
    const QStringList png{"spng_get_ihdr"}, jpeg{"jpeg_read_header"}, tiff{"TIFFClientOpenExt"};
    const QStringList jxr{"ImageStrDecInit"}, qt{"QImageReader::read"};
    // The reference libraries' own files, then the variants real encoders write (ImageMagick's
    // and libjxr's), made at test time.
    QTest::newRow("PNG") << quadrantPng(size) << png;
    QTest::newRow("JPEG") << quadrantJpeg(size) << jpeg;
    QTest::newRow("TIFF") << quadrantTiff(size) << tiff;
    QTest::newRow("JPEG XR") << quadrantJpegXr(size) << jxr;
    QTest::newRow("BMP (Qt)") << encode(image, "bmp") << qt;
    QTest::newRow("ICO (Qt)") << encode(image, "ico") << qt;
    const struct {
        const char* name;
        const char* file;
        QStringList options;
        QStringList calls;
    } corpus[] = {
        {"PNG, palette", "PNG8:out.png", {"-colors", "16"}, png},
        {"PNG, interlaced, 16 bits", "out.png", {"-interlace", "PNG", "-depth", "16"}, png},
        {"PNG, grey with alpha", "out.png", {"-colorspace", "Gray", "-alpha", "on"}, png},
        {"JPEG, progressive", "out.jpg", {"-interlace", "JPEG"}, jpeg},
        {"JPEG, CMYK", "out.jpg", {"-colorspace", "CMYK"}, jpeg},
        {"TIFF, LZW", "out.tif", {"-compress", "LZW"}, tiff},
        {"TIFF, deflate, tiled", "out.tif", {"-compress", "Zip", "-define", "tiff:tile-geometry=16x16"}, tiff},
        {"TIFF, JPEG strips", "out.tif", {"-compress", "JPEG"}, tiff + jpeg},
        {"TIFF, 16-bit CMYK", "out.tif", {"-colorspace", "CMYK", "-depth", "16"}, tiff},

        {"BMP, run-length 8 bits", "BMP3:out.bmp", {"-colors", "16", "-compress", "RLE"}, qt},
        {"BMP, 16 bits", "out.bmp", {"-define", "bmp:subtype=RGB565"}, qt},
        {"GIF", "out.gif", {}, qt},
        {"GIF, interlaced", "out.gif", {"-interlace", "GIF"}, qt},
        {"ICO", "out.ico", {}, qt},
    };
    for (const auto& c : corpus)
        QTest::newRow(c.name) << viaImageMagick(image, QLatin1String(c.file), c.options) << c.calls;
}

void tst_Picture::sandboxHoldsAgainstCodeInsideTheDecoder()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("a preloaded probe cannot come before AddressSanitizer's runtime");
#endif
    QFETCH(QByteArray, file);
    QFETCH(QStringList, calls);
    QProcess decoder;
    QVERIFY(startProbedDecoder(decoder, file, false));
    QVERIFY(decoder.waitForFinished(30000));
    const QString said = QString::fromUtf8(decoder.readAllStandardError());
    QCOMPARE(decoder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(decoder.exitCode(), 0);
    QVERIFY2(!said.contains(QStringLiteral("ALLOWED")), qPrintable(said));
    QStringList places{QStringLiteral("probe:")};
    for (const QString& call : calls)
        places << QStringLiteral("probe in %1:").arg(call);
    for (const QString& place : places)
        for (const char* attempt : kProbeAttempts)
            QVERIFY2(said.contains(QStringLiteral("%1 %2 refused\n").arg(place, QLatin1String(attempt))), qPrintable(said));
    // The picture came out: the decoder went on after every refusal.
    PictureHeader header{};
    QVERIFY(decoder.read(reinterpret_cast<char*>(&header), sizeof header) == qint64(sizeof header));
    QCOMPARE(header.magic, PictureHeader::kMagic);
    QCOMPARE(QSize(int(header.width), int(header.height)), QSize(32, 24));

    if (QByteArray(QTest::currentDataTag()) != "PNG")
        return;
    // Through the station too.
    qputenv("LD_PRELOAD", qgetenv("NEMBRIN_SANDBOX_PROBE"));
    QImage picture;
    const QString error = errorOf([&] { picture = decodeLogoPicture(file, QSize(32, 24)); });
    qunsetenv("LD_PRELOAD");
    QCOMPARE(error, QString());
    QCOMPARE(picture.size(), QSize(32, 24));
}

// Every thread is under the filter while a decoding library is at work, read from the kernel's
// own account of each: the probe holds the process inside the library's first call, in every
// format and variant of the table above.
void tst_Picture::everyThreadIsFilteredInsideTheDecoder_data()
{
    sandboxHoldsAgainstCodeInsideTheDecoder_data();
}

void tst_Picture::everyThreadIsFilteredInsideTheDecoder()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("a preloaded probe cannot come before AddressSanitizer's runtime");
#endif
    QFETCH(QByteArray, file);
    QFETCH(QStringList, calls);
    QProcess decoder;
    QVERIFY(startProbedDecoder(decoder, file, true));
    QString said;
    const QString holding = QStringLiteral("probe holding in %1\n").arg(calls.first());
    QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromUtf8(decoder.readAllStandardError())).contains(holding), 10000);
    const QStringList seen = seccompModes(decoder.processId());
    decoder.kill();
    QVERIFY(decoder.waitForFinished(10000));
    QVERIFY2(seen.size() >= 2, qPrintable(seen.join(QLatin1Char(' '))));
    for (const QString& mode : seen)
        QVERIFY2(mode.endsWith(QStringLiteral("=2")), qPrintable(seen.join(QLatin1Char(' '))));
}

// Every thread of a decoding process is under the filter, read from the kernel's own account of
// each: the process is held inside decoding, half of its picture read, the rest never sent.
void tst_Picture::everyDecodingThreadIsFiltered_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("PNG") << quadrantPng(QSize(1200, 900));
    QTest::newRow("JPEG") << quadrantJpeg(QSize(1200, 900), true);
}

void tst_Picture::everyDecodingThreadIsFiltered()
{
    QFETCH(QByteArray, file);
    QProcess decoder;
    decoder.start(defaultPictureHelper(), {QStringLiteral("32"), QStringLiteral("24")});
    QVERIFY(decoder.waitForStarted());
    decoder.write(file.left(file.size() / 2));
    QVERIFY(decoder.waitForBytesWritten(10000));
    // The main thread shows 2 once the filter is loaded.
    const QString main = QString::number(decoder.processId()) + QStringLiteral("=2");
    QTRY_VERIFY_WITH_TIMEOUT(seccompModes(decoder.processId()).contains(main), 10000);
    const QStringList seen = seccompModes(decoder.processId());
    QVERIFY2(seen.size() >= 2, qPrintable(seen.join(QLatin1Char(' '))));
    for (const QString& mode : seen)
        QVERIFY2(mode.endsWith(QStringLiteral("=2")), qPrintable(seen.join(QLatin1Char(' '))));
    QCOMPARE(decoder.state(), QProcess::Running);
    decoder.kill();
    QVERIFY(decoder.waitForFinished(10000));
}

// Damaged JPEG XR files, which can make libjxr read out of bounds or abort: each gives a picture
// or "Loading bitmap failed.", and never takes the caller down with it.
void tst_Picture::damagedJpegXrNeverHarmsTheCaller()
{
    QTemporaryDir dir;
    QVERIFY(quadrants(64, 48).convertToFormat(QImage::Format_RGB888).save(dir.filePath("in.bmp")));
    const QByteArray jxr = encodeJpegXr(dir, "in.bmp");
    QRandomGenerator random(7);
    int failed = 0;
    for (int round = 0; round < 60; ++round) {
        QByteArray damaged = jxr;
        // Cut short, or a few bytes overwritten past the signature.
        if (round % 3 == 0)
            damaged.truncate(4 + random.bounded(int(jxr.size()) - 4));
        for (int i = 0; i < 1 + round % 4; ++i)
            damaged[4 + random.bounded(int(damaged.size()) - 4)] = char(random.bounded(256));
        const QString error = errorOf([&] { decodeLogoPicture(damaged); });
        QVERIFY2(error.isEmpty() || error == QStringLiteral("Loading bitmap failed."), qPrintable(error));
        failed += error.isEmpty() ? 0 : 1;
    }
    // Most of them are refused: the run did reach the decoder's error paths.
    QVERIFY2(failed > 10, qPrintable(QString::number(failed)));
}

// Fed piece by piece as the query reads it, a picture comes out exactly as when it is handed over
// whole: the formats decoded as they arrive and those read whole first, in pieces of any size.
void tst_Picture::decodedWhileItArrives_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("piece");
    const QSize size(900, 700);
    QTest::newRow("PNG, 256 KiB pieces") << quadrantPng(QSize(3000, 2000)) << 256 * 1024;
    QTest::newRow("PNG, odd small pieces") << quadrantPng(size) << 997;
    QTest::newRow("PNG, interlaced") << quadrantPng(size, true) << 4096;
    QTest::newRow("JPEG, odd small pieces") << quadrantJpeg(size) << 997;
    QTest::newRow("JPEG, progressive") << quadrantJpeg(size, true) << 4096;
    QTest::newRow("TIFF") << quadrantTiff(size) << 4096;
    QTest::newRow("BMP") << encode(quadrants(size.width(), size.height()), "bmp") << 65536;
    QTest::newRow("GIF") << viaImageMagick(quadrants(size.width(), size.height()), "out.gif") << 997;
}

void tst_Picture::decodedWhileItArrives()
{
    QFETCH(QByteArray, file);
    QFETCH(int, piece);
    PictureDecoding decoding(kCell);
    addInPieces(decoding, file, piece);
    QCOMPARE(decoding.added(), file.size());
    QImage streamed;
    QCOMPARE(errorOf([&] { streamed = decoding.finish(); }), QString());
    QCOMPARE(streamed, decodeLogoPicture(file, kCell));
}

// A decoding process that ends while the file is still coming (it refused the first bytes, or
// never read them) neither stops the pieces nor hangs them: its end is judged once they are in.
// One that stops reading holds the pieces up only until the time-out.
void tst_Picture::decodingThatEndsEarlyIsJudgedAtTheEnd_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("detail");
    const QByteArray tail(8 << 20, 'x');
    QTest::newRow("the real decoder, no picture") << QByteArray() << QByteArray("not a picture at all, ") + tail
                                                  << "NembrinScale-picture: the bytes are no picture it can decode";
    QTest::newRow("a PNG whose second chunk is damaged")
        << QByteArray() << quadrantPng(QSize(2000, 2000)).left(40) + tail << "the bytes are no picture it can decode";
    QTest::newRow("ends without reading") << QByteArray("printf 'NPCF\\007\\000\\000\\000not now'; exit 3") << tail
                                          << "it ended with code 3: not now";
    // The fetch waits for a process that falls behind, but not for ever: one budget for all its
    // waits, whatever the pace (a piece a second would otherwise hold each piece up anew).
    QTest::newRow("stops reading") << QByteArray("exec sleep 30") << tail
                                   << "it did not take in the picture within 2000 ms";
    QTest::newRow("reads slowly") << QByteArray("while head -c 262144 >/dev/null; do sleep 1; done") << tail
                                  << "it did not take in the picture within 2000 ms";
}

void tst_Picture::decodingThatEndsEarlyIsJudgedAtTheEnd()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, file);
    QFETCH(QString, detail);
    QTemporaryDir dir;
    PictureDecoding decoding(kCell, script.isEmpty() ? defaultPictureHelper() : shellScript(dir, script), 2000);
    addInPieces(decoding, file, 256 * 1024);
    const QString failure = failureOf([&] { decoding.finish(); });
    QVERIFY2(loadingFailedWith(failure, detail), qPrintable(failure));
}

// A decoding given up before its file was complete (the fetch failed) leaves no process behind.
void tst_Picture::abandonedDecodingEndsItsProcess()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const QString helper = shellScript(dir, "echo $$ > '" + pidFile.toUtf8() + ".new'; mv '" + pidFile.toUtf8()
                                                  + ".new' '" + pidFile.toUtf8() + "'; exec sleep 30");
    QString proc;
    {
        PictureDecoding decoding(kCell, helper);
        decoding.add(QByteArrayView("\x89PNG\r\n\x1a\n"));
        QTRY_VERIFY(QFileInfo::exists(pidFile));
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        proc = QStringLiteral("/proc/%1").arg(QString::fromLatin1(f.readAll().trimmed()));
        QVERIFY(QFileInfo::exists(proc));
    }
    QVERIFY2(!QFileInfo::exists(proc), qPrintable(proc));
}

// The decoding process reads no more than the largest file it accepts, and says so.
void tst_Picture::fileLargerThanTheLimitIsRefused()
{
    // A BMP is read whole before it is decoded: the limit is met while reading.
    QByteArray piece(4 << 20, '\0');
    const QByteArray bmp = encode(quadrants(8, 8), "bmp");
    piece.replace(0, bmp.size(), bmp);
    PictureDecoding decoding(kCell);
    for (qint64 sent = 0; sent <= kLargestPictureFileBytes; sent += piece.size())
        decoding.add(QByteArrayView(piece));
    const QString failure = failureOf([&] { decoding.finish(); });
    QVERIFY2(loadingFailedWith(failure, QStringLiteral("it ended with code 4: NembrinScale-picture: the picture file is "
                                                       "larger than 512 MiB")),
             qPrintable(failure));
}

// The formats read whole come from the decoders' module beside the decoding program. Without it
// (an installation missing a file) those fail saying why, and PNG and JPEG still decode.
void tst_Picture::missingModuleIsNamedAndCommonFormatsStillDecode()
{
    QTemporaryDir dir;
    const QString alone = dir.filePath(QLatin1String(kPictureHelper));
    QVERIFY(QFile::copy(defaultPictureHelper(), alone));
    const QString failure = failureOf([&] { decodeLogoPicture(encode(quadrants(8, 8), "bmp"), kCell, alone); });
    QVERIFY2(loadingFailedWith(failure, QStringLiteral("libnembrinscale-picture-whole.so")), qPrintable(failure));
    QCOMPARE(decodeLogoPicture(quadrantPng(QSize(8, 8)), kCell, alone).size(), QSize(8, 8));
    QCOMPARE(decodeLogoPicture(quadrantJpeg(QSize(8, 8)), kCell, alone).size(), QSize(8, 8));
}

QTEST_MAIN(tst_Picture)
#include "tst_picture.moc"
