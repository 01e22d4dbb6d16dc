#include "core/StationError.h"
#include "data/StationSettings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTest>

using namespace testsupport;

namespace {

struct Run {
    int code;
    QString out;
    QString err;
};

Run station(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(qEnvironmentVariable("NEMBRIN_EXE"), args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

class tst_Settings : public QObject {
    Q_OBJECT

private slots:
    void readsAliasUserAndDriver();
    void missingPiecesAreNamed_data();
    void missingPiecesAreNamed();
    void plaintextPasswordIsRefused();
    void credentialsFileServesHeadlessServices();
    void brokenCredentialIsNamed_data();
    void brokenCredentialIsNamed();
    void credentialStoreRoundTrip();
    void setPasswordCommandStoresWithoutEcho();
    void helpAndVersion();
};

void tst_Settings::readsAliasUserAndDriver()
{
    PrivateHome home;
    home.giveCredential("pw");

    home.writeStationIni("[Database]\nAlias=SCALEDB\nUser_Name=weigher\n");
    StationSettings s = loadStationSettings();
    QCOMPARE(s.Alias, QStringLiteral("SCALEDB"));
    QCOMPARE(s.User_Name, QStringLiteral("weigher"));
    QCOMPARE(s.Driver, QStringLiteral("IBM DB2 ODBC DRIVER"));
    QCOMPARE(s.DriverID, QStringLiteral("DB2"));
    QCOMPARE(s.ODBCAdvanced, QStringLiteral("MODE=SHARE"));

    home.writeStationIni("[Database]\nAlias=SCALEDB\nUser_Name=weigher\nDriver=IBM DB2 ODBC DRIVER - DB2COPY2\n");
    QCOMPARE(loadStationSettings().Driver, QStringLiteral("IBM DB2 ODBC DRIVER - DB2COPY2"));
    QCOMPARE(stationSettingsPath(), home.configDir() + QStringLiteral("/NembrinScale/station.ini"));
}

void tst_Settings::missingPiecesAreNamed_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no file") << QByteArray() << "does not exist";
    QTest::newRow("no alias") << QByteArray("[Database]\nUser_Name=u\n") << "has no Alias in its [Database] section";
    QTest::newRow("empty user") << QByteArray("[Database]\nAlias=A\nUser_Name=\n") << "has no User_Name in its [Database] section";
    QTest::newRow("wrong section") << QByteArray("[Db]\nAlias=A\nUser_Name=u\n") << "has no Alias";
}

void tst_Settings::missingPiecesAreNamed()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, expected);
    PrivateHome home;
    if (!ini.isEmpty())
        home.writeStationIni(ini);
    const QString message = errorOf([] { loadStationSettings(); });
    QVERIFY2(message.contains(expected), qPrintable(message));
    QVERIFY(message.contains(QDir::toNativeSeparators(stationSettingsPath())));
}

void tst_Settings::plaintextPasswordIsRefused()
{
    PrivateHome home;
    // Whoever edits the file by hand may spell the key in any case.
    for (const char* key : {"Password", "password", "PASSWORD"}) {
        home.writeStationIni(QByteArray("[Database]\nAlias=A\nUser_Name=u\n") + key + "=TopSecret42\n");
        const QString message = errorOf([] { loadStationSettings(); });
        QVERIFY2(message.contains(QStringLiteral("never kept in this file")), qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("NembrinScale --set-password")));
        QVERIFY(message.contains(QStringLiteral("CREDENTIALS_DIRECTORY")));
        QVERIFY(!message.contains(QStringLiteral("TopSecret42")));
    }
}

void tst_Settings::credentialsFileServesHeadlessServices()
{
    PrivateHome home;
    home.writeStationIni("[Database]\nAlias=A\nUser_Name=u\n");
    home.giveCredential("s3;cr}t with space\n");
    QCOMPARE(loadStationSettings().Password, QStringLiteral("s3;cr}t with space"));
}

// With $CREDENTIALS_DIRECTORY set, its file is the one source of the password: each way it can be
// broken is named, never hidden behind the credential store's own error.
void tst_Settings::brokenCredentialIsNamed_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << "missing" << "does not exist";
    QTest::newRow("a directory") << "directory" << "cannot be read";
    QTest::newRow("dangling link") << "dangling" << "does not exist";
    QTest::newRow("empty") << "empty" << "is empty";
    QTest::newRow("only a line break") << "newline" << "is empty";
}

void tst_Settings::brokenCredentialIsNamed()
{
    QFETCH(QString, breakage);
    QFETCH(QString, expected);
    PrivateHome home;
    home.writeStationIni("[Database]\nAlias=A\nUser_Name=u\n");
    home.giveCredential(breakage == "newline" ? "\n" : "");
    const QString file = home.path() + QStringLiteral("/creds/nembrinscale-db-password");
    if (breakage != "empty" && breakage != "newline")
        QVERIFY(QFile::remove(file));
    if (breakage == "directory")
        QVERIFY(QDir().mkpath(file));
    if (breakage == "dangling")
        QVERIFY(QFile::link(home.path() + QStringLiteral("/nowhere"), file));
    const QString message = errorOf([] { loadStationSettings(); });
    QVERIFY2(message.contains(expected), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(file)), qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("dbus"), Qt::CaseInsensitive), qPrintable(message));
}

void tst_Settings::credentialStoreRoundTrip()
{
    PrivateHome home;
    home.writeStationIni("[Database]\nAlias=A\nUser_Name=u\n");
    // A fresh keyring holds nothing: the error says how to store it.
    const QString missing = errorOf([] { loadStationSettings(); });
    QVERIFY2(missing.contains(QStringLiteral("--set-password")), qPrintable(missing));
    storePassword(QStringLiteral("from the keyring"));
    QCOMPARE(readStoredPassword(), QStringLiteral("from the keyring"));
    QCOMPARE(loadStationSettings().Password, QStringLiteral("from the keyring"));
}

void tst_Settings::setPasswordCommandStoresWithoutEcho()
{
    const Run r = station({QStringLiteral("--set-password")}, "typed at the prompt\n");
    QCOMPARE(r.code, 0);
    QVERIFY(!r.out.contains(QStringLiteral("typed at the prompt")));
    QVERIFY(!r.err.contains(QStringLiteral("typed at the prompt")));
    QCOMPARE(readStoredPassword(), QStringLiteral("typed at the prompt"));

    const Run empty = station({QStringLiteral("--set-password")}, "\n");
    QCOMPARE(empty.code, 2);
    QCOMPARE(readStoredPassword(), QStringLiteral("typed at the prompt"));
}

void tst_Settings::helpAndVersion()
{
    const Run version = station({QStringLiteral("--version")});
    QCOMPARE(version.code, 0);
    QCOMPARE(version.out.trimmed(), QStringLiteral("NembrinScale 1.0.0.0"));
    const Run help = station({QStringLiteral("--help")});
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.contains(QStringLiteral("--set-password")));
    QVERIFY(help.out.contains(QStringLiteral("station.ini")));
}

QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
