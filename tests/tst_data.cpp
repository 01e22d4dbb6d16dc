#include "core/StationError.h"
#include "data/FDConnection.h"
#include "data/LogoPicture.h"
#include "data/LogoQuery.h"
#include "screen/WaitCursor.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

// A connection and its logo query, as the screen owns them.
struct Db {
    StationSettings settings = testDbSettings();
    WaitCursor waitCursor;
    FDConnection connection;
    LogoQuery query{QStringLiteral("QLogo"), connection, &waitCursor};

    explicit Db(QString driverManager = OdbcApi::defaultLibrary())
        : connection([this] { return settings; }, std::move(driverManager))
    {
    }
    QByteArray fetch()
    {
        query.open();
        return (query.current() && query.current()->LOGO_DATA) ? *query.current()->LOGO_DATA : QByteArray();
    }
};

// Runs a program the tests use to make sample files; fails the test when it is missing.
QByteArray makeWith(const QString& program, const QStringList& args, const QString& output)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    QFile f(output);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("%s wrote no %s", qPrintable(program), qPrintable(output));
    return f.readAll();
}

// Encodes the picture file `input` (in `dir`) with libjxr's own encoder; `extra` names, for
// example, the pixel format.
QByteArray encodeJpegXr(const QTemporaryDir& dir, const QString& input, const QStringList& extra = {})
{
    return makeWith(QStringLiteral("JxrEncApp"),
                    QStringList{"-i", dir.filePath(input), "-o", dir.filePath("out.jxr"), "-q", "1"} + extra,
                    dir.filePath("out.jxr"));
}

bool close(QColor p, QColor q, int tolerance)
{
    return std::abs(p.red() - q.red()) <= tolerance && std::abs(p.green() - q.green()) <= tolerance
        && std::abs(p.blue() - q.blue()) <= tolerance;
}

// Lossless formats must match every pixel; lossy ones are compared inside each quadrant, away
// from the edges where compression smears the colours.
bool samePixels(const QImage& a, const QImage& b, int tolerance)
{
    if (a.size() != b.size())
        return false;
    if (tolerance > 0) {
        for (double fx : {0.25, 0.75})
            for (double fy : {0.25, 0.75}) {
                const int x = int(fx * a.width()), y = int(fy * a.height());
                if (!close(a.pixelColor(x, y), b.pixelColor(x, y), tolerance))
                    return false;
            }
        return true;
    }
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

} // namespace

class tst_Data : public QObject {
    Q_OBJECT

private slots:
    void init() { resetLogoTable(); }
    void connectionString_data();
    void connectionString();
    void pngBecomesThePicturePixelForPixel();
    void everyAcceptedFormatDecodes_data();
    void everyAcceptedFormatDecodes();
    void jpegXrDecodes();
    void jpegXrPixelFormatsDecode_data();
    void jpegXrPixelFormatsDecode();
    void multiFrameGifGivesItsFirstFrame();
    void oversizedPictureIsScaledWithinTheLimit();
    void pictureAboveQtsDefaultAllocationLimitDecodes();
    void largeValueArrivesIntact();
    void nullDataAndMissingRowAreNoError();
    void bytesThatAreNoPictureFail();
    void whateverTheDecodingProcessDoesFailsCleanly_data();
    void whateverTheDecodingProcessDoesFailsCleanly();
    void damagedJpegXrNeverHarmsTheCaller();
    void connectFailures_data();
    void connectFailures();
    void missingDriverManager();
    void queryFailures_data();
    void queryFailures();
    void rowFieldsAreReadAndTrimmed();
    void disconnectClosesTheQueryAndReconnectRunsAfresh();
    void passwordWithSpecialCharactersLogsIn();
    void waitPointerWhileTheQueryOpens();
};

void tst_Data::connectionString_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("expected");
    const QString db2 = QStringLiteral("IBM DB2 ODBC DRIVER");
    QTest::newRow("plain") << "scale" << "secret" << "SCALEDB" << db2
                           << "DRIVER=IBM DB2 ODBC DRIVER;UID=scale;PWD=secret;DBALIAS=SCALEDB;MODE=SHARE;EXTCOLINFO=0";
    QTest::newRow("empty password left out") << "scale" << "" << "SCALEDB" << db2
                                             << "DRIVER=IBM DB2 ODBC DRIVER;UID=scale;DBALIAS=SCALEDB;MODE=SHARE;EXTCOLINFO=0";
    QTest::newRow("special user and alias braced") << "sc=ale" << "pw" << "DB;1" << db2
                                                   << "DRIVER=IBM DB2 ODBC DRIVER;UID={sc=ale};PWD=pw;DBALIAS={DB;1};MODE=SHARE;EXTCOLINFO=0";
    QTest::newRow("already braced or quoted") << "{a;b}" << "pw" << "\"x=y\"" << db2
                                              << "DRIVER=IBM DB2 ODBC DRIVER;UID={a;b};PWD=pw;DBALIAS=\"x=y\";MODE=SHARE;EXTCOLINFO=0";
    QTest::newRow("password quoted, braces doubled") << "u" << "p;w}d{ =" << "A" << db2
                                                     << "DRIVER=IBM DB2 ODBC DRIVER;UID=u;PWD={p;w}}d{ =};DBALIAS=A;MODE=SHARE;EXTCOLINFO=0";
    QTest::newRow("password starting with a brace") << "u" << "{abc" << "A" << db2
                                                    << "DRIVER=IBM DB2 ODBC DRIVER;UID=u;PWD={{abc};DBALIAS=A;MODE=SHARE;EXTCOLINFO=0";
    QTest::newRow("driver with brackets braced") << "u" << "p" << "A" << "DB2 [copy 2]"
                                                 << "DRIVER={DB2 [copy 2]};UID=u;PWD=p;DBALIAS=A;MODE=SHARE;EXTCOLINFO=0";
    // A setting must never add keywords of its own: a closing brace inside braces is doubled.
    QTest::newRow("alias closing its brace early") << "u" << "p" << "x};DRIVER={Bogus" << db2
                                                   << "DRIVER=IBM DB2 ODBC DRIVER;UID=u;PWD=p;DBALIAS={x}};DRIVER={Bogus};MODE=SHARE;EXTCOLINFO=0";
    QTest::newRow("braced user with a single inner brace") << "{a}b}" << "p" << "A" << db2
                                                           << "DRIVER=IBM DB2 ODBC DRIVER;UID={{a}}b}}};PWD=p;DBALIAS=A;MODE=SHARE;EXTCOLINFO=0";
    QTest::newRow("quoted alias holding a semicolon") << "u" << "p" << "\"a;DRIVER=x\"" << db2
                                                      << "DRIVER=IBM DB2 ODBC DRIVER;UID=u;PWD=p;DBALIAS={\"a;DRIVER=x\"};MODE=SHARE;EXTCOLINFO=0";
    QTest::newRow("driver closing its brace early") << "u" << "p" << "A" << "D}x"
                                                    << "DRIVER={D}}x};UID=u;PWD=p;DBALIAS=A;MODE=SHARE;EXTCOLINFO=0";
}

void tst_Data::connectionString()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, alias);
    QFETCH(QString, driver);
    QFETCH(QString, expected);
    StationSettings s;
    s.User_Name = user;
    s.Password = password;
    s.Alias = alias;
    s.Driver = driver;
    QCOMPARE(odbcConnectionString(s), expected);
}

void tst_Data::pngBecomesThePicturePixelForPixel()
{
    const QImage original = quadrants(64, 48);
    putLogo(encode(original, "png"));
    Db db;
    const QImage picture = decodeLogoPicture(db.fetch());
    QVERIFY(samePixels(picture, original, 0));
}

void tst_Data::everyAcceptedFormatDecodes_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("tolerance");
    QTest::newRow("BMP") << QByteArray("bmp") << 0;
    QTest::newRow("JPEG") << QByteArray("jpeg") << 40;
    QTest::newRow("TIFF") << QByteArray("tiff") << 0;
    QTest::newRow("ICO") << QByteArray("ico") << 0;
}

void tst_Data::everyAcceptedFormatDecodes()
{
    QFETCH(QByteArray, format);
    QFETCH(int, tolerance);
    const QImage original = quadrants(32, 32);
    putLogo(encode(original, format.constData()));
    Db db;
    QVERIFY(samePixels(decodeLogoPicture(db.fetch()), original, tolerance));
}

void tst_Data::jpegXrDecodes()
{
    QTemporaryDir dir;
    const QImage original = quadrants(40, 30).convertToFormat(QImage::Format_RGB888);
    QVERIFY(original.save(dir.filePath("in.bmp")));
    const QByteArray jxr = encodeJpegXr(dir, "in.bmp");
    putLogo(jxr);
    Db db;
    QVERIFY(samePixels(decodeLogoPicture(db.fetch()), original, 8));
}

// JPEG XR in the library's other pixel formats, made from TIFF files by ImageMagick and libjxr's
// own encoder: red, blue at the top right, green (lime) at the bottom left.
void tst_Data::jpegXrPixelFormatsDecode_data()
{
    QTest::addColumn<QStringList>("tiff");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QColor>("red");
    QTest::addColumn<QColor>("blue");
    QTest::addColumn<QColor>("lime");
    const QStringList colour = {"-depth", "8", "-type", "TrueColorAlpha"};
    QTest::newRow("32bppBGRA, opaque") << colour << "22" << QColor(255, 0, 0) << QColor(0, 0, 255) << QColor(0, 255, 0);
    QTest::newRow("32bppBGRA, half transparent")
        << (QStringList{"-channel", "A", "-evaluate", "set", "50%", "+channel"} + colour) << "22"
        << QColor(255, 0, 0, 128) << QColor(0, 0, 255, 128) << QColor(0, 255, 0, 128);
    QTest::newRow("48bppRGB") << QStringList{"-depth", "16", "-type", "TrueColor"} << "10" << QColor(255, 0, 0)
                              << QColor(0, 0, 255) << QColor(0, 255, 0);
    // Grey levels of the three colours (Rec. 709 luma).
    QTest::newRow("16bppGray") << QStringList{"-colorspace", "Gray", "-depth", "16", "-type", "Grayscale"} << "3"
                               << QColor(54, 54, 54) << QColor(18, 18, 18) << QColor(182, 182, 182);
}

void tst_Data::jpegXrPixelFormatsDecode()
{
    QFETCH(QStringList, tiff);
    QFETCH(QString, format);
    QFETCH(QColor, red);
    QFETCH(QColor, blue);
    QFETCH(QColor, lime);
    QTemporaryDir dir;
    makeWith(QStringLiteral("convert"),
             QStringList{"-size", "40x30", "xc:red", "-fill", "blue", "-draw", "rectangle 20,0 39,14", "-fill", "lime",
                         "-draw", "rectangle 0,15 19,29"}
                 + tiff + QStringList{dir.filePath("in.tif")},
             dir.filePath("in.tif"));
    const QByteArray jxr = encodeJpegXr(dir, "in.tif", {"-c", format});
    QImage picture;
    QCOMPARE(errorOf([&] { picture = decodeLogoPicture(jxr); }), QString());
    QCOMPARE(picture.size(), QSize(40, 30));
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
               && std::abs(a.blue() - b.blue()) <= 3 && std::abs(a.alpha() - b.alpha()) <= 3;
    };
    for (const auto& [point, expected] : {std::pair{QPoint(5, 5), red}, {QPoint(30, 5), blue}, {QPoint(5, 25), lime}}) {
        const QColor got = picture.pixelColor(point);
        QVERIFY2(near(got, expected), qPrintable(QStringLiteral("at %1,%2: %3 alpha %4, expected %5 alpha %6")
                                                     .arg(point.x()).arg(point.y())
                                                     .arg(got.name()).arg(got.alpha())
                                                     .arg(expected.name()).arg(expected.alpha())));
    }
}

void tst_Data::multiFrameGifGivesItsFirstFrame()
{
    QTemporaryDir dir;
    QStringList args{"-size", "16x16"};
    for (const char* colour : {"red", "lime", "blue", "yellow", "cyan", "magenta", "white", "black"})
        args << QStringLiteral("xc:%1").arg(QLatin1String(colour));
    args << dir.filePath("anim.gif");
    const QByteArray gif = makeWith(QStringLiteral("convert"), args, dir.filePath("anim.gif"));
    putLogo(gif);
    Db db;
    const QImage picture = decodeLogoPicture(db.fetch());
    QCOMPARE(picture.size(), QSize(16, 16));
    QCOMPARE(picture.pixelColor(8, 8), QColor(255, 0, 0));
}

void tst_Data::oversizedPictureIsScaledWithinTheLimit()
{
    QImage wide(kLargestBitmapSide * 2 + 400, 40, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    putLogo(encode(wide, "png"));
    Db db;
    const QImage picture = decodeLogoPicture(db.fetch());
    QCOMPARE(picture.width(), kLargestBitmapSide);
    QVERIFY(std::abs(picture.height() - 40.0 * kLargestBitmapSide / wide.width()) < 1);
    QCOMPARE(picture.pixelColor(100, 10), QColor(Qt::darkCyan));
}

// 6000 × 6000 pixels take 144 MB decoded, above the 128 MB Qt allows by default.
void tst_Data::pictureAboveQtsDefaultAllocationLimitDecodes()
{
    const QImage original = quadrants(6000, 6000);
    QImage picture;
    QCOMPARE(errorOf([&] { picture = decodeLogoPicture(encode(original, "png")); }), QString());
    QCOMPARE(picture.size(), original.size());
    for (const QPoint p : {QPoint(100, 100), QPoint(5900, 100), QPoint(100, 5900), QPoint(5900, 5900)})
        QCOMPARE(picture.pixelColor(p), original.pixelColor(p));
}

void tst_Data::largeValueArrivesIntact()
{
    QByteArray big(20 * 1024 * 1024 + 123, Qt::Uninitialized);
    QRandomGenerator gen(42);
    gen.fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    putLogo(big);
    Db db;
    const QByteArray fetched = db.fetch();
    QCOMPARE(fetched.size(), big.size());
    QVERIFY(fetched == big);
}

void tst_Data::nullDataAndMissingRowAreNoError()
{
    putLogo(QByteArray(), 7, true);
    Db db;
    QVERIFY(db.fetch().isEmpty());
    QVERIFY(db.query.current().has_value());
    QVERIFY(!db.query.current()->LOGO_DATA.has_value());

    deleteLogo(7);
    QVERIFY(db.fetch().isEmpty());
    QVERIFY(!db.query.current().has_value());
    QVERIFY(db.query.active());

    const QImage cleared = clearedPicture(QSize(300, 360));
    QCOMPARE(cleared.size(), QSize(300, 360));
    QCOMPARE(cleared.pixelColor(150, 180).alpha(), 0);
}

void tst_Data::bytesThatAreNoPictureFail()
{
    putLogo(QByteArray("This is the logo, honestly.\n"));
    Db db;
    const QByteArray bytes = db.fetch();
    QCOMPARE(errorOf([&] { decodeLogoPicture(bytes); }), QStringLiteral("Loading bitmap failed."));
    QCOMPARE(errorOf([&] { decodeLogoPicture(QByteArray("II\xBC\x01garbage", 11)); }), QStringLiteral("Loading bitmap failed."));
}

// The station's side of the decoding process: a process that crashes, fails, hangs or answers
// nonsense is "Loading bitmap failed.", and the caller carries on.
void tst_Data::whateverTheDecodingProcessDoesFailsCleanly_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("crashes") << QByteArray("kill -SEGV $$");
    QTest::newRow("aborts") << QByteArray("kill -ABRT $$");
    QTest::newRow("fails") << QByteArray("cat >/dev/null; exit 1");
    QTest::newRow("echoes its input") << QByteArray("cat");
    QTest::newRow("says nothing") << QByteArray("cat >/dev/null");
    QTest::newRow("header promising more pixels than follow")
        << QByteArray("cat >/dev/null; printf 'NPCX\\002\\000\\000\\000\\002\\000\\000\\000abcd'");
    QTest::newRow("picture larger than the limit")
        << QByteArray("cat >/dev/null; printf 'NPCX\\000\\100\\000\\000\\001\\000\\000\\000'");
    QTest::newRow("hangs past the time-out") << QByteArray("exec sleep 30");
    QTest::newRow("is missing") << QByteArray();
}

void tst_Data::whateverTheDecodingProcessDoesFailsCleanly()
{
    QFETCH(QByteArray, script);
    QTemporaryDir dir;
    QString helper = dir.filePath(QStringLiteral("decoder"));
    if (!script.isEmpty()) {
        QFile f(helper);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + script + "\n");
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    }
    const QByteArray png = encode(quadrants(8, 8), "png");
    QCOMPARE(errorOf([&] { decodeLogoPicture(png, {}, helper, 2000); }), QStringLiteral("Loading bitmap failed."));
    // The next picture decodes as ever.
    QCOMPARE(decodeLogoPicture(png).size(), QSize(8, 8));
}

// Damaged JPEG XR files, which can make libjxr read out of bounds or abort: each gives a picture
// or "Loading bitmap failed.", and never takes the caller down with it.
void tst_Data::damagedJpegXrNeverHarmsTheCaller()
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

void tst_Data::connectFailures_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wrong password") << "password" << "password authentication failed";
    QTest::newRow("unknown driver") << "driver" << "[unixODBC][Driver Manager]";
    QTest::newRow("unreachable server") << "server" << "No such file or directory";
}

void tst_Data::connectFailures()
{
    QFETCH(QString, what);
    QFETCH(QString, expected);
    Db db;
    if (what == "password")
        db.settings.Password = QStringLiteral("not-the-password");
    if (what == "driver")
        db.settings.Driver = QStringLiteral("NO SUCH ODBC DRIVER");
    const QByteArray host = qgetenv("PGHOST");
    if (what == "server")
        qputenv("PGHOST", "/nonexistent-socket-dir");
    const QString message = errorOf([&] { db.connection.connect(); });
    qputenv("PGHOST", host);
    QVERIFY2(message.startsWith(QStringLiteral("[FireDAC][Phys][ODBC]")), qPrintable(message));
    QVERIFY2(message.contains(expected), qPrintable(message));
    QVERIFY(!message.contains(db.settings.Password));
    QVERIFY(!db.connection.connected());
}

void tst_Data::missingDriverManager()
{
    Db db(QStringLiteral("libno-such-odbc.so.2"));
    const QString message = errorOf([&] { db.connection.connect(); });
    QVERIFY2(message.startsWith(QStringLiteral("[FireDAC][Phys][ODBC]-314. Cannot load vendor library [libno-such-odbc.so.2]. ")),
             qPrintable(message));
    QVERIFY(message.endsWith(QStringLiteral("\nHint: check it is in the PATH or application EXE directories, and has x64 bitness.")));
    QVERIFY(!db.connection.connected());
}

void tst_Data::queryFailures_data()
{
    QTest::addColumn<QByteArray>("alter");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing table") << QByteArray("drop table voskardt.logos;")
                                   << "[FireDAC][Phys][ODBC]ERROR: relation \"voskardt.logos\" does not exist";
    QTest::newRow("missing column") << QByteArray("alter table voskardt.logos drop column modified;")
                                    << "QLogo: Field 'MODIFIED' not found";
    QTest::newRow("wrong type") << QByteArray("alter table voskardt.logos alter column logo_num type bigint;")
                                << "QLogo: Type mismatch for field 'LOGO_NUM', expecting: INTEGER actual: BIGINT";
    QTest::newRow("modifier too long") << QByteArray("alter table voskardt.logos alter column modifier type char(40);")
                                       << "QLogo: Type mismatch for field 'MODIFIER', expecting: CHAR(32) actual: WCHAR(40)";
}

void tst_Data::queryFailures()
{
    QFETCH(QByteArray, alter);
    QFETCH(QString, expected);
    runSql(alter);
    Db db;
    const QString message = errorOf([&] { db.query.open(); });
    QVERIFY2(message.startsWith(expected), qPrintable(message));
    // The connection stays; the query is closed.
    QVERIFY(db.connection.connected());
    QVERIFY(!db.query.active());
}

void tst_Data::rowFieldsAreReadAndTrimmed()
{
    runSql("alter table voskardt.logos alter column modifier type char(20);"
           "update voskardt.logos set modifier = 'anna', modified = '2026-03-04 05:06:07.25' where logo_num = 7;");
    Db db;
    db.query.open();
    const auto& row = db.query.current();
    QVERIFY(row.has_value());
    QCOMPARE(row->LOGO_NUM, 7);
    QCOMPARE(row->MODIFIER, QStringLiteral("anna"));
    QCOMPARE(row->MODIFIED, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 250)));
    QCOMPARE(*row->LOGO_DATA, ownerLogo());
}

void tst_Data::disconnectClosesTheQueryAndReconnectRunsAfresh()
{
    Db db;
    db.connection.disconnect();
    QVERIFY(!db.connection.connected());

    QCOMPARE(db.fetch(), ownerLogo());
    QVERIFY(db.connection.connected());
    QVERIFY(db.query.active());
    db.connection.disconnect();
    QVERIFY(!db.query.active());
    QVERIFY(!db.query.current().has_value());
    QVERIFY(!db.connection.connected());

    const QByteArray changed = encode(quadrants(8, 8), "png");
    putLogo(changed);
    QCOMPARE(db.fetch(), changed);
}

void tst_Data::passwordWithSpecialCharactersLogsIn()
{
    // The fixture's password holds ; } { = and a space.
    Db db;
    QVERIFY(db.settings.Password.contains(';') && db.settings.Password.contains('}'));
    db.connection.connect();
    QVERIFY(db.connection.connected());
}

void tst_Data::waitPointerWhileTheQueryOpens()
{
    Db db;
    db.connection.connect();
    QVERIFY(!QGuiApplication::overrideCursor());
    db.query.open();
    // It lingers for 50 ms after the open, so a following operation does not make it flicker.
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    db.query.open();
    QVERIFY(QGuiApplication::overrideCursor());
    // One pointer for both: a single restore brings the normal pointer back.
    QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::overrideCursor(), 2000);
}

QTEST_MAIN(tst_Data)
#include "tst_data.moc"
