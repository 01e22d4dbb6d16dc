#include "picture/client/PictureDecoding.h"
#include "support/TestSupport.h"

#include <QTest>
#include <algorithm>

using namespace testsupport;

// The logo's bytes turned into the picture of its cell, as the start-up does once the query has
// read them: no database needed, so the suite runs on both platforms with their own decoders.
class tst_LogoPicture : public QObject {
    Q_OBJECT

private slots:
    void everyFormatQtWritesDecodesToTheCell_data();
    void everyFormatQtWritesDecodesToTheCell();
    void pictureLargerThanTheDecodingBudget();
};

// The formats Qt can write, through the platform's decoding (the Windows Imaging Component on
// Windows), reduced to the logo cell: each quadrant keeps its colour.
void tst_LogoPicture::everyFormatQtWritesDecodesToTheCell_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("tolerance");
    QTest::newRow("PNG") << QByteArray("png") << QSize(600, 700) << 0;
    QTest::newRow("BMP") << QByteArray("bmp") << QSize(600, 700) << 0;
    QTest::newRow("JPEG") << QByteArray("jpeg") << QSize(600, 700) << 12;
    QTest::newRow("ICO") << QByteArray("ico") << QSize(256, 256) << 0;
}

void tst_LogoPicture::everyFormatQtWritesDecodesToTheCell()
{
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QFETCH(int, tolerance);
    const QSize cell(466, 524);
    QImage picture;
    QCOMPARE(errorOf([&] { picture = decodeLogoPicture(encode(quadrants(size.width(), size.height()), format), cell); }),
             QString());
    const QSize expected = size.boundedTo(cell);
    QCOMPARE(picture.size(), expected);
    QVERIFY(samePixels(picture, quadrants(expected.width(), expected.height()), std::max(tolerance, 1)));
}

// 20000 x 20000 pixels in a few kilobytes: 1.6 GB once decoded to 32 bits a pixel. Linux reduces
// it row by row within the decoding process's budget; the Windows decoders may hold a whole frame,
// so there the declared frame is refused before anything is decoded (wine does not enforce the
// job's memory limit, which would otherwise be all that stood in the way).
void tst_LogoPicture::pictureLargerThanTheDecodingBudget()
{
    QImage huge(20000, 20000, QImage::Format_Mono);
    huge.setColorTable({qRgb(0, 0, 255), qRgb(255, 0, 0)});
    huge.fill(0);
    const QByteArray png = encode(huge, "png");
    QVERIFY(png.size() < 1024 * 1024);
    const QSize cell(466, 524);
#if defined(Q_OS_WIN)
    QCOMPARE(errorOf([&] { decodeLogoPicture(png, cell); }), QStringLiteral("Loading bitmap failed."));
#else
    QImage picture;
    QCOMPARE(errorOf([&] { picture = decodeLogoPicture(png, cell); }), QString());
    QCOMPARE(picture.size(), cell);
    QCOMPARE(picture.pixelColor(233, 262), QColor(Qt::blue));
#endif
}

QTEST_MAIN(tst_LogoPicture)
#include "tst_logopicture.moc"
