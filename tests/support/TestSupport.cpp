/*
 * Gives the tests an isolated environment, a database whose contents they control and pictures to
 * compare. The database helpers build on one another: the folder from the environment leads to the
 * password files, these to the settings, and runSql logs in with them as administrator; putLogo,
 * deleteLogo and resetLogoTable all send their statements through it. Helpers that return a value
 * stop the whole process with qFatal when their set-up is missing, because QVERIFY contains a
 * plain return and fits void functions only.
 */
#include "support/TestSupport.h"

#include "core/StationError.h"
#include "data/FDConnection.h"
#include "data/OdbcHandles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTest>

namespace testsupport {

// The variables belong to the process, so construct this before the code under test looks up its
// folders.
PrivateHome::PrivateHome()
{
    QDir(dir_.path()).mkpath(QStringLiteral("config"));
    QDir(dir_.path()).mkpath(QStringLiteral("data"));
    QDir(dir_.path()).mkpath(QStringLiteral("runtime"));
    // The XDG rules want the runtime folder open to its owner alone.
    QFile::setPermissions(dir_.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", (dir_.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (dir_.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (dir_.path() + QStringLiteral("/runtime")).toLocal8Bit());
    // Windows keeps the settings under %APPDATA%, the reports under %LOCALAPPDATA%.
    qputenv("APPDATA", QDir::toNativeSeparators(dir_.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(dir_.path() + QStringLiteral("/data")).toLocal8Bit());
    // A credential from the caller's environment must not reach a test; giveCredential() sets the
    // variable again.
    qunsetenv("CREDENTIALS_DIRECTORY");
}

QString PrivateHome::configDir() const
{
    return dir_.path() + QStringLiteral("/config");
}

// Replaces earlier content. The file is flushed and closed when `f` goes out of scope, so it can
// be read once this returns.
void PrivateHome::writeStationIni(const QByteArray& content) const
{
    QDir(configDir()).mkpath(QStringLiteral("NembrinScale"));
    QFile f(configDir() + QStringLiteral("/NembrinScale/station.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

void PrivateHome::giveCredential(const QByteArray& password) const
{
    QDir(dir_.path()).mkpath(QStringLiteral("creds"));
    QFile f(dir_.path() + QStringLiteral("/creds/nembrinscale-db-password"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(password);
    qputenv("CREDENTIALS_DIRECTORY", (dir_.path() + QStringLiteral("/creds")).toLocal8Bit());
}

// Exceptions of other types pass through to the caller.
QString errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const StationError& e) {
        return e.message();
    }
    return QString();
}

bool EventCounter::event(QEvent* e)
{
    if (e->type() != QEvent::User)
        return QObject::event(e);
    ++events;
    return true;
}

QString sourceDir()
{
    return qEnvironmentVariable("NEMBRIN_SOURCE_DIR");
}

QString testDbDir()
{
    return qEnvironmentVariable("NEMBRIN_TESTDB");
}

QString testDbPassword()
{
    QFile f(testDbDir() + QStringLiteral("/station.pw"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("The test database is not set up: %s", qPrintable(f.fileName()));
    // Taken byte for byte, without the trimming that admin.pw gets: a space or line end in the
    // file counts as part of the password.
    return QString::fromUtf8(f.readAll());
}

StationSettings testDbSettings()
{
    StationSettings s;
    s.Alias = QStringLiteral("NEMBRIN");
    s.User_Name = QStringLiteral("station");
    s.Password = testDbPassword();
    // With the variable unset, the default driver of StationSettings stays, which is what
    // testDbIsDb2() compares against.
    s.Driver = qEnvironmentVariable("NEMBRIN_TEST_DRIVER", s.Driver);
    return s;
}

bool testDbIsDb2()
{
    return testDbSettings().Driver == StationSettings().Driver;
}

// The statements go through the ODBC driver as the administrator, one at a time: no shell or psql
// is started for each (and a Windows program could not run psql, a Linux program, under wine).
void runSql(const QByteArray& sql)
{
    QFile pw(testDbDir() + QStringLiteral("/admin.pw"));
    QVERIFY2(pw.open(QIODevice::ReadOnly), qPrintable(pw.fileName()));
    StationSettings admin = testDbSettings();
    admin.User_Name = QStringLiteral("postgres");
    admin.Password = QString::fromUtf8(pw.readAll().trimmed());
    // The lambda refers to `admin`, which is declared first and therefore outlives the connection.
    FDConnection connection([&] { return admin; });
    connection.connect();
    const OdbcApi& api = connection.api();
    // Splits at every ";", even inside quotes, so no literal or name in `sql` may hold one. All
    // pieces run in one session, which lets "begin; lock …; rollback" work as a unit.
    for (const QByteArray& statement : sql.split(';')) {
        QString text = QString::fromUtf8(statement.trimmed());
        // A closing ";" leaves an empty last piece.
        if (text.isEmpty())
            continue;
        OdbcHandle stmt(api, SQL_HANDLE_STMT, connection.handle());
        stmt.check(api.PrepareW(stmt.get(), reinterpret_cast<SQLWCHAR*>(text.data()), SQLINTEGER(text.size())));
        stmt.check(api.Execute(stmt.get()));
    }
}

void putLogo(const QByteArray& bytes, int logoNum, bool null)
{
    // Base64 holds neither quotes nor ";", so any bytes survive the quoting here and the split in
    // runSql(): "abc" becomes decode('YWJj', 'base64').
    const QByteArray value = null ? QByteArray("null") : "decode('" + bytes.toBase64() + "', 'base64')";
    // The values go by position, in the column order of resetLogoTable(). For an existing row only
    // logo_data changes; modified and modifier keep their values.
    runSql("insert into voskardt.logos values (" + QByteArray::number(logoNum) + ", " + value
           + ", now(), 'tests') on conflict (logo_num) do update set logo_data = excluded.logo_data;\n");
}

void deleteLogo(int logoNum)
{
    runSql("delete from voskardt.logos where logo_num = " + QByteArray::number(logoNum) + ";\n");
}

QByteArray ownerLogo()
{
    QFile f(sourceDir() + QStringLiteral("/tests/fixtures/owner-logo.png"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(f.fileName()));
    return f.readAll();
}

void resetLogoTable()
{
    // Dropped rather than emptied, since tests alter its columns or remove it. The administrator
    // creates it, so ownership has to be handed to the station's user.
    runSql("drop table if exists voskardt.logos;\n"
           "create table voskardt.logos (logo_num integer primary key, logo_data bytea, modified timestamp,"
           " modifier char(32));\n"
           "alter table voskardt.logos owner to station;\n");
    putLogo(ownerLogo());
}

QByteArray encode(const QImage& image, const char* format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("cannot encode %s: %s", format, qPrintable(writer.errorString()));
    return out;
}

QImage quadrants(int width, int height)
{
    QImage img(width, height, QImage::Format_ARGB32);
    QPainter p(&img);
    // Right and lower parts take the remainder of an odd side: width 5 gives 2 and 3 columns.
    // Together the four cover every pixel, which matters because a new QImage is uninitialised.
    p.fillRect(0, 0, width / 2, height / 2, QColor(255, 0, 0));
    p.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(0, 255, 0));
    p.fillRect(0, height / 2, width / 2, height - height / 2, QColor(0, 0, 255));
    p.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, QColor(255, 255, 0));
    return img;
}

QByteArray makeWith(const QString& program, const QStringList& args, const QString& output)
{
    QProcess p;
    p.start(program, args);
    // False too when the program cannot start or runs longer than a minute.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    QFile f(output);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("%s wrote no %s", qPrintable(program), qPrintable(output));
    return f.readAll();
}

int channelDistance(QColor a, QColor b)
{
    // Takes the largest difference, not the sum: (255, 0, 0) against (250, 3, 0) gives 5.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()),
                     std::abs(a.alpha() - b.alpha())});
}

QString describe(QColor c)
{
    return QStringLiteral("%1 alpha %2").arg(c.name()).arg(c.alpha());
}

bool samePixels(const QImage& a, const QImage& b, int tolerance)
{
    if (a.size() != b.size())
        return false;
    if (tolerance > 0) {
        for (double fx : {0.25, 0.75})
            for (double fy : {0.25, 0.75}) {
                // For 64 × 48 the samples are at x 16 and 48, y 12 and 36, the middle of each
                // quadrant.
                const int x = int(fx * a.width()), y = int(fy * a.height());
                if (channelDistance(a.pixelColor(x, y), b.pixelColor(x, y)) > tolerance)
                    return false;
            }
        return true;
    }
    // pixel() returns ARGB values whatever the storage format, so images of different formats can
    // match.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

QString shellScript(const QTemporaryDir& dir, const QByteArray& script)
{
    const QString path = dir.filePath(QStringLiteral("decoder"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write("#!/bin/sh\n" + script + "\n") < 0)
        qFatal("cannot write the script %s", qPrintable(path));
    // Closed before anyone runs it: Linux refuses to execute a file still open for writing.
    f.close();
    // The shell must read the script as well as execute it. Without write permission and with a
    // fixed name, each `dir` takes one script.
    f.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    return path;
}

} // namespace testsupport

