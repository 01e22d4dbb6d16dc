#include "core/StationError.h"
#include "data/FDConnection.h"
#include "data/LogoQuery.h"
#include "picture/client/PictureDecoding.h"
#include "screen/LogoFill.h"
#include "screen/WaitCursor.h"
#include "support/ServerFaults.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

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

enum class ConnectFailure { WrongPassword, UnknownDriver, UnreachableServer, UnknownAlias };

// The message of the station error `f` raises, and its SQLSTATE, native error and the detail the
// report gets where it is a driver's error.
struct OdbcFailure {
    QString message;
    QString sqlState;
    SQLINTEGER native = 0;
    QString detail;
};
OdbcFailure odbcFailureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const OdbcError& e) {
        return {e.message(), e.sqlState(), e.nativeError(), e.detail()};
    } catch (const StationError& e) {
        return {e.message(), QString(), 0, QString()};
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(ConnectFailure)

class tst_Data : public QObject {
    Q_OBJECT

private slots:
    // The logo table as the fixture has it, for the tests that read or change it.
    void init()
    {
        static const QSet<QByteArray> untouched{"connectionString",
                                                "connectFailures",
                                                "missingDriverManager",
                                                "connectNestedInTheSettingsReadIsKept",
                                                "passwordWithSpecialCharactersLogsIn",
                                                "passwordWithSemicolonIsRefusedBeforeConnecting",
                                                "typeNames",
                                                "advancedSettingsCannotReplaceTheStationsKeywords"};
        if (!untouched.contains(QTest::currentTestFunction()))
            resetLogoTable();
    }
    void connectionString_data();
    void connectionString();
    void pngBecomesThePicturePixelForPixel();
    void largeValueArrivesIntact();
    void nullDataAndMissingRowAreNoError();
    void bytesThatAreNoPictureFail();
    void connectFailures_data();
    void connectFailures();
    void missingDriverManager();
    void queryFailures_data();
    void queryFailures();
    void rowFieldsAreReadAndTrimmed();
    void disconnectClosesTheQueryAndReconnectRunsAfresh();
    void connectNestedInTheSettingsReadIsKept();
    void passwordWithSpecialCharactersLogsIn();
    void passwordWithSemicolonIsRefusedBeforeConnecting();
    void userAndPasswordBeyondAsciiLogIn();
    void advancedSettingsCannotReplaceTheStationsKeywords();
    void manualCommitModeDisconnectsAndReconnects();
    void lostServerFailsTheQueryAndTheNextStartRecovers();
    void lostConnectionDisconnectsQuietly();
    void lockedTableWaitsUpToTheBound_data();
    void lockedTableWaitsUpToTheBound();
    void stoppedServerEndsInAnErrorOrTheLastWord_data();
    void stoppedServerEndsInAnErrorOrTheLastWord();
    void db2TypesAndLargeObjects_data();
    void db2TypesAndLargeObjects();
    void typeNames_data();
    void typeNames();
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
    // DB2 reads a password as it stands up to the next ";": never enclosed, whatever it holds.
    QTest::newRow("password as it is") << "u" << "Sc@le (1)=!{pw}" << "A" << db2
                                       << "DRIVER=IBM DB2 ODBC DRIVER;UID=u;PWD=Sc@le (1)=!{pw};DBALIAS=A;MODE=SHARE;EXTCOLINFO=0";
    QTest::newRow("password in braces of its own") << "u" << "{abc}" << "A" << db2
                                                   << "DRIVER=IBM DB2 ODBC DRIVER;UID=u;PWD={abc};DBALIAS=A;MODE=SHARE;EXTCOLINFO=0";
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

void tst_Data::largeValueArrivesIntact()
{
    QByteArray big(20 * 1024 * 1024 + 123, Qt::Uninitialized);
    QRandomGenerator gen(42);
    gen.fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    putLogo(big);
    Db db;
    // Handed out piece by piece while it is read, for the decoding to start early: together the
    // pieces are the value, in order.
    QByteArray pieces;
    qsizetype largest = 0, count = 0;
    db.query.setPictureArrival([&](QByteArrayView piece) {
        pieces += piece;
        largest = std::max(largest, piece.size());
        ++count;
    });
    const QByteArray fetched = db.fetch();
    QCOMPARE(fetched.size(), big.size());
    QVERIFY(fetched == big);
    QVERIFY(pieces == big);
    QCOMPARE(largest, qsizetype(LogoQuery::kBlobPiece));
    QCOMPARE(count, (big.size() + LogoQuery::kBlobPiece - 1) / LogoQuery::kBlobPiece);
}

void tst_Data::nullDataAndMissingRowAreNoError()
{
    putLogo(QByteArray(), 7, true);
    Db db;
    int pieces = 0;
    db.query.setPictureArrival([&](QByteArrayView) { ++pieces; });
    QVERIFY(db.fetch().isEmpty());
    QCOMPARE(pieces, 0);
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

void tst_Data::connectFailures_data()
{
    QTest::addColumn<ConnectFailure>("failure");
    QTest::addColumn<QString>("expected");
    // The failure's SQLSTATE: its first record that is no warning; empty where the driver manager's
    // records vary (unixODBC gives a warning, 01000, alone for a driver it cannot load).
    QTest::addColumn<QString>("sqlState");
    // DB2 names a wrong password by SQL30082N reason 24 and an alias not catalogued by SQL1013N.
    const bool db2 = testDbIsDb2();
    QTest::newRow("wrong password") << ConnectFailure::WrongPassword
                                    << (db2 ? "SQL30082N  Security processing failed with reason \"24\""
                                            : "password authentication failed")
                                    << "08001";
    QTest::newRow("unknown driver") << ConnectFailure::UnknownDriver << "[unixODBC][Driver Manager]" << QString();
    // DB2's client names a server it cannot reach by SQL30081N.
    QTest::newRow("unreachable server") << ConnectFailure::UnreachableServer
                                        << (db2 ? "SQL30081N  A communication error has been detected"
                                                : "No such file or directory")
                                        << "08001";
    // The alias names the database: every other test reaches the database by its alias.
    QTest::newRow("unknown alias") << ConnectFailure::UnknownAlias
                                   << (db2 ? "SQL1013N  The database alias name or database name \"NOSUCHALIAS\" could not be found"
                                           : "database \"nosuchalias\" does not exist")
                                   << "08001";
}

void tst_Data::connectFailures()
{
    QFETCH(ConnectFailure, failure);
    QFETCH(QString, expected);
    QFETCH(QString, sqlState);
    Db db;
    if (failure == ConnectFailure::WrongPassword)
        db.settings.Password = QStringLiteral("not-the-password");
    if (failure == ConnectFailure::UnknownDriver)
        db.settings.Driver = QStringLiteral("NO SUCH ODBC DRIVER");
    if (failure == ConnectFailure::UnknownAlias)
        db.settings.Alias = QStringLiteral("NOSUCHALIAS");
#if defined(Q_OS_WIN)
    // Under wine, libpq reads the server's address from the Unix side's environment, which a
    // Windows program cannot change.
    if (failure == ConnectFailure::UnreachableServer)
        QSKIP("the server's address cannot be changed from a Windows program under wine");
#endif
    const QByteArray host = qgetenv("PGHOST");
    if (failure == ConnectFailure::UnreachableServer)
        qputenv("PGHOST", "/nonexistent-socket-dir");
    const OdbcFailure got = odbcFailureOf([&] { db.connection.connect(); });
    qputenv("PGHOST", host);
    QVERIFY2(got.message.startsWith(QStringLiteral("[FireDAC][Phys][ODBC]")), qPrintable(got.message));
    QVERIFY2(got.message.contains(expected), qPrintable(got.message));
    if (!sqlState.isEmpty())
        QCOMPARE(got.sqlState, sqlState);
    // The report's detail: the step that failed and every record, each with its SQLSTATE and
    // native error, the failure's among them; no password.
    QVERIFY2(got.detail.startsWith(QStringLiteral("ODBC step: connect\n")), qPrintable(got.detail));
    QVERIFY2(got.detail.contains(QStringLiteral("SQLSTATE %1, native error %2: ").arg(got.sqlState).arg(got.native)),
             qPrintable(got.detail));
    QVERIFY(!got.message.contains(db.settings.Password) && !got.detail.contains(db.settings.Password));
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
    // Only the driver's errors carry a diagnostic; the field checks are the query's own.
    QTest::addColumn<QString>("sqlState");
    // DB2 names a missing table by SQL0204N, and ODBC 3's 42S02 in the record.
    const bool db2 = testDbIsDb2();
    QTest::newRow("missing table") << QByteArray("drop table voskardt.logos;")
                                   << (db2 ? "[FireDAC][Phys][ODBC][IBM][CLI Driver][DB2/LINUXX8664] SQL0204N  "
                                             "\"VOSKARDT.LOGOS\" is an undefined name.  SQLSTATE=42704"
                                           : "[FireDAC][Phys][ODBC]ERROR: relation \"voskardt.logos\" does not exist")
                                   << (db2 ? "42S02" : "42P01");
    QTest::newRow("missing column") << QByteArray("alter table voskardt.logos drop column modified;")
                                    << "QLogo: Field 'MODIFIED' not found" << QString();
    QTest::newRow("wrong type") << QByteArray("alter table voskardt.logos alter column logo_num type bigint;")
                                << "QLogo: Type mismatch for field 'LOGO_NUM', expecting: INTEGER actual: BIGINT"
                                << QString();
    // Each type named as the driver describes it: with its size where the name carries one.
    QTest::newRow("modifier as varchar") << QByteArray("alter table voskardt.logos alter column modifier type varchar(40);")
                                         << QStringLiteral("QLogo: Type mismatch for field 'MODIFIER', expecting: CHAR(32) actual: %1(40)")
                                                .arg(db2 ? "VARCHAR" : "WVARCHAR")
                                         << QString();
    QTest::newRow("date") << QByteArray("alter table voskardt.logos alter column modified type date;")
                          << "QLogo: Type mismatch for field 'MODIFIED', expecting: TIMESTAMP actual: DATE" << QString();
    QTest::newRow("double") << QByteArray("alter table voskardt.logos alter column logo_num type double precision;")
                            << "QLogo: Type mismatch for field 'LOGO_NUM', expecting: INTEGER actual: FLOAT" << QString();
    QTest::newRow("bytes for a name") << QByteArray("alter table voskardt.logos alter column modifier type bytea using modifier::bytea;")
                                      << QStringLiteral("QLogo: Type mismatch for field 'MODIFIER', expecting: CHAR(32) actual: %1")
                                             .arg(db2 ? "BLOB(" : "LONGVARBINARY")
                                      << QString();
    QTest::newRow("modifier too long") << QByteArray("alter table voskardt.logos alter column modifier type char(40);")
                                       << QStringLiteral("QLogo: Type mismatch for field 'MODIFIER', expecting: CHAR(32) actual: %1(40)")
                                              .arg(testDbIsDb2() ? "CHAR" : "WCHAR")
                                       << QString();
}

void tst_Data::queryFailures()
{
    QFETCH(QByteArray, alter);
    QFETCH(QString, expected);
    QFETCH(QString, sqlState);
    runSql(alter);
    Db db;
    const OdbcFailure got = odbcFailureOf([&] { db.query.open(); });
    QVERIFY2(got.message.startsWith(expected), qPrintable(got.message));
    QCOMPARE(got.sqlState, sqlState);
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

// The settings read waits for the credential store with events running; a start-up nested there
// connects first. The outer connect keeps that connection rather than open a second one over it.
void tst_Data::connectNestedInTheSettingsReadIsKept()
{
    StationSettings settings = testDbSettings();
    int reads = 0;
    SQLHDBC nested = nullptr;
    FDConnection connection([&] {
        if (++reads == 1) {
            connection.connect();
            nested = connection.handle();
        }
        return settings;
    });
    connection.connect();
    QCOMPARE(reads, 2);
    QVERIFY(connection.connected());
    QCOMPARE(connection.handle(), nested);
    connection.disconnect();
    QVERIFY(!connection.connected());
}

// The fixture's password holds @ ! ( ) = { } and a space: it reaches the server exactly as stored
// (any other password fails to log in), through either driver.
void tst_Data::passwordWithSpecialCharactersLogsIn()
{
    Db db;
    for (QChar c : QStringLiteral("@!()={} "))
        QVERIFY2(db.settings.Password.contains(c), qPrintable(QString(c)));
    db.connection.connect();
    QVERIFY(db.connection.connected());
}

// A user name and password beyond ASCII reach the server as stored, through either driver.
void tst_Data::userAndPasswordBeyondAsciiLogIn()
{
    const QString user = QStringLiteral("wäger_ø");
    const QString password = QStringLiteral("Grüße ẞ € 秤 \U0001F600");
    runSql("drop role if exists \"" + user.toUtf8() + "\"; create role \"" + user.toUtf8() + "\" login password '"
           + password.toUtf8() + "'; grant usage on schema voskardt to \"" + user.toUtf8()
           + "\"; grant select on voskardt.logos to \"" + user.toUtf8() + "\"");
    Db db;
    db.settings.User_Name = user;
    db.settings.Password = password;
    QCOMPARE(errorOf([&] { db.fetch(); }), QString());
    QCOMPARE(db.query.current()->LOGO_NUM, 7);
    db.connection.disconnect();
    runSql("revoke all on voskardt.logos from \"" + user.toUtf8() + "\"; revoke all on schema voskardt from \""
           + user.toUtf8() + "\"; drop role \"" + user.toUtf8() + "\"");
}

// A keyword the site's advanced settings give again cannot replace the station's own: the first
// of a repeated keyword counts (ODBC's rule, and DB2's).
void tst_Data::advancedSettingsCannotReplaceTheStationsKeywords()
{
    if (!testDbIsDb2())
        QSKIP("psqlODBC names the database by other keywords");
    Db db;
    db.settings.ODBCAdvanced = QStringLiteral("MODE=SHARE;DBALIAS=NOSUCHALIAS;UID=nobody;PWD=nothing");
    QCOMPARE(errorOf([&] { db.connection.connect(); }), QString());
    QVERIFY(db.connection.connected());
}

// A ";" would end the password early and let the rest add keywords of its own; DB2 accepts none
// in a password. It is refused before the driver sees anything, naming the setting, never the value.
void tst_Data::passwordWithSemicolonIsRefusedBeforeConnecting()
{
    Db db;
    db.settings.Password = QStringLiteral("pw;DBALIAS=ELSEWHERE");
    const OdbcFailure got = odbcFailureOf([&] { db.connection.connect(); });
    QVERIFY2(got.message.contains(QStringLiteral("The database password contains ';'")), qPrintable(got.message));
    // No driver said anything: the driver would have refused the password.
    QVERIFY(got.sqlState.isEmpty());
    QVERIFY(!got.message.contains(QStringLiteral("pw;")) && !got.message.contains(QStringLiteral("ELSEWHERE")));
    QVERIFY(!db.connection.connected());
    db.settings = testDbSettings();
    db.connection.connect();
    QVERIFY(db.connection.connected());
}

// A site's driver configured for manual commit (DB2's AutoCommit=0): the query's unit of work ends
// with the query, so nothing of the station's holds the logo table while it runs (a LOAD, REORG or
// ALTER TABLE needs it to itself), and a Restart disconnects and connects again.
void tst_Data::manualCommitModeDisconnectsAndReconnects()
{
    Db db;
    db.settings.ODBCAdvanced += QStringLiteral(";AutoCommit=0");
    QCOMPARE(db.fetch(), ownerLogo());
    QVERIFY(db.connection.connected());
    QCOMPARE(errorOf([] { runSql("begin; lock table voskardt.logos in access exclusive mode nowait; rollback"); }), QString());
    db.connection.disconnect();
    QVERIFY(!db.connection.connected());
    QCOMPARE(db.fetch(), ownerLogo());
    db.connection.disconnect();
    QVERIFY(!db.connection.connected());
}

// The server ends the station's session between the connection and the query (a server restart,
// a dropped connection): the query fails as DB2's client tells a lost server, and the next
// start-up connects afresh and reads the logo.
void tst_Data::lostServerFailsTheQueryAndTheNextStartRecovers()
{
    Db db;
    db.connection.connect();
    runSql("select pg_terminate_backend(pid) from pg_stat_activity where usename = '" + db.settings.User_Name.toUtf8()
           + "' and pid <> pg_backend_pid()");
    const OdbcFailure got = odbcFailureOf([&] { db.query.open(); });
    QVERIFY2(got.message.startsWith(QStringLiteral("[FireDAC][Phys][ODBC]")), qPrintable(got.message));
    if (testDbIsDb2()) {
        QVERIFY2(got.message.contains(QStringLiteral("SQL30081N")), qPrintable(got.message));
        QCOMPARE(got.sqlState, QStringLiteral("40003"));
        QCOMPARE(got.native, SQLINTEGER(-30081));
    }
    QVERIFY2(got.detail.startsWith(QStringLiteral("ODBC step: execute\n")), qPrintable(got.detail));
    QCOMPARE(errorOf([&] { db.connection.disconnect(); }), QString());
    QCOMPARE(db.fetch(), ownerLogo());
}

// The server ends the station's session while a unit of work is open (a server restart, a
// firewall's idle time-out): the Restart's rollback finds no connection, the disconnect succeeds,
// and nothing is reported: nothing was left to end.
void tst_Data::lostConnectionDisconnectsQuietly()
{
    Db db;
    db.settings.ODBCAdvanced += QStringLiteral(";AutoCommit=0");
    db.connection.connect();
    const OdbcApi& api = db.connection.api();
    {
        OdbcStatement open(api, db.connection.handle());
        open.prepare(QStringLiteral("select logo_num from voskardt.logos"));
        open.execute();
    }
    runSql("select pg_terminate_backend(pid) from pg_stat_activity where usename = '" + db.settings.User_Name.toUtf8()
           + "' and pid <> pg_backend_pid()");
    QCOMPARE(errorOf([&] { db.connection.disconnect(); }), QString());
    QVERIFY(!db.connection.connected());
    QCOMPARE(db.fetch(), ownerLogo());
}

// How DB2 describes the logo's columns and hands the picture over, as its driver keywords have
// it; the station reads the same logo whichever way.
void tst_Data::db2TypesAndLargeObjects_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<int>("pictureType");
    QTest::addColumn<int>("modifierType");
    QTest::addColumn<bool>("totalKnown");
    QTest::newRow("as installed") << QString() << int(kDb2Blob) << int(SQL_CHAR) << true;
    QTest::newRow("LongDataCompat=1") << "LongDataCompat=1" << int(SQL_LONGVARBINARY) << int(SQL_CHAR) << true;
    QTest::newRow("MapCharToWChar=1") << "MapCharToWChar=1" << int(kDb2Blob) << int(SQL_WCHAR) << true;
    // Pieces smaller than the station's buffer, one that does not divide it, and one larger.
    QTest::newRow("LobDataClientBufferLimit=65536") << "LobDataClientBufferLimit=65536" << int(kDb2Blob)
                                                    << int(SQL_CHAR) << false;
    QTest::newRow("LobDataClientBufferLimit=100000") << "LobDataClientBufferLimit=100000" << int(kDb2Blob)
                                                     << int(SQL_CHAR) << false;
    QTest::newRow("GetDataLobNoTotal=1000000") << "GetDataLobNoTotal=1000000" << int(kDb2Blob) << int(SQL_CHAR)
                                               << false;
}

void tst_Data::db2TypesAndLargeObjects()
{
    if (!testDbIsDb2())
        QSKIP("DB2's own types and hand-over, seen only through the driver that behaves as DB2's");
    QFETCH(QString, keywords);
    QFETCH(int, pictureType);
    QFETCH(int, modifierType);
    QFETCH(bool, totalKnown);
    // Several of the station's pieces, and the last one short.
    QByteArray big(5 * LogoQuery::kBlobPiece / 2 + 5, Qt::Uninitialized);
    QRandomGenerator gen(7);
    gen.fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    putLogo(big);
    Db db;
    if (!keywords.isEmpty())
        db.settings.ODBCAdvanced += QLatin1Char(';') + keywords;
    db.connection.connect();
    {
        OdbcStatement stmt(db.connection.api(), db.connection.handle());
        stmt.prepare(LogoQuery::SQL);
        stmt.execute();
        const std::vector<OdbcColumn> columns = stmt.describe();
        const auto column = [&](const char* name) {
            return std::find_if(columns.begin(), columns.end(), [&](const OdbcColumn& c) { return c.name == QLatin1String(name); });
        };
        // DB2 folds undelimited names to upper case.
        QVERIFY(column("LOGO_DATA") != columns.end() && column("MODIFIER") != columns.end());
        QCOMPARE(int(column("LOGO_DATA")->type), pictureType);
        QCOMPARE(int(column("MODIFIER")->type), modifierType);
        QVERIFY(stmt.fetch());
        // The first piece tells the whole length, or SQL_NO_TOTAL while more is left.
        char piece[1000];
        SQLLEN indicator = 0;
        const SQLRETURN rc = db.connection.api().GetData(stmt.handle(), SQLUSMALLINT(column("LOGO_DATA") - columns.begin() + 1),
                                                         SQL_C_BINARY, piece, sizeof piece, &indicator);
        QCOMPARE(rc, SQLRETURN(SQL_SUCCESS_WITH_INFO));
        // The truncation is said as DB2 says it.
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[200];
        SQLSMALLINT textLength = 0;
        QVERIFY(SQL_SUCCEEDED(db.connection.api().GetDiagRecW(SQL_HANDLE_STMT, stmt.handle(), 1, state, &native, text,
                                                              SQLSMALLINT(std::size(text)), &textLength)));
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5), QStringLiteral("01004"));
        QCOMPARE(indicator, totalKnown ? SQLLEN(big.size()) : SQLLEN(SQL_NO_TOTAL));
        QVERIFY(QByteArrayView(piece, sizeof piece) == QByteArrayView(big).first(sizeof piece));
        stmt.closeCursor();
    }
    // Each read but the last fills the station's buffer, whatever the pieces the client brings.
    qsizetype reads = 0;
    db.query.setPictureArrival([&](QByteArrayView) { ++reads; });
    QVERIFY(db.fetch() == big);
    QCOMPARE(reads, (big.size() + LogoQuery::kBlobPiece - 1) / LogoQuery::kBlobPiece);
    db.connection.disconnect();
}

// DB2's types by name in the mismatch message, with the length of those that have one.
// DB2's own types, which no database the tests reach describes (the others are named through
// the query, above): their names as DB2's documentation writes them, and a code nobody knows.
void tst_Data::typeNames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("name");
    QTest::newRow("GRAPHIC") << int(kDb2Graphic) << 8 << "GRAPHIC(8)";
    QTest::newRow("VARGRAPHIC") << int(kDb2VarGraphic) << 100 << "VARGRAPHIC(100)";
    QTest::newRow("CLOB") << int(kDb2Clob) << 1048576 << "CLOB(1048576)";
    QTest::newRow("DBCLOB") << int(kDb2DbClob) << 2048 << "DBCLOB(2048)";
    QTest::newRow("DECFLOAT") << int(kDb2DecFloat) << 34 << "DECFLOAT";
    QTest::newRow("XML") << int(kDb2Xml) << 0 << "XML";
    QTest::newRow("unknown") << -12345 << 0 << "SQL type -12345";
}

void tst_Data::typeNames()
{
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(QString, name);
    QCOMPARE(odbcTypeName(SQLSMALLINT(type), SQLULEN(size)), name);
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

void tst_Data::lockedTableWaitsUpToTheBound_data()
{
    QTest::addColumn<bool>("releasedWhileWaiting");
    QTest::addColumn<int>("bound");
    QTest::newRow("lock released within the bound") << true << 30;
    QTest::newRow("lock held beyond the bound") << false << 2;
}

// Another session holds the logo table (a LOAD, a REORG, an administrator's open transaction):
// the query waits for it up to its bound and then fails, naming the step and the bound, with the
// connection still usable; a lock released in time just delays the logo.
void tst_Data::lockedTableWaitsUpToTheBound()
{
    QFETCH(bool, releasedWhileWaiting);
    QFETCH(int, bound);
    Db db;
    db.settings.AnswerTimeout = bound;
    db.connection.connect();
    TableLock lock;
    std::atomic<bool> sawWaiting = false;
    std::thread administrator;
    if (releasedWhileWaiting)
        administrator = std::thread([&] {
            // Released once the server has the station's query waiting for it.
            for (int i = 0; i < 3000 && !sawWaiting; ++i) {
                sawWaiting = lock.waiting() > 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            lock.release();
        });
    std::optional<OdbcFailure> got;
    {
        const Deadline deadline(std::chrono::seconds(90), [&] { lock.release(); });
        got = odbcFailureOf([&] { db.query.open(); });
        QVERIFY2(!deadline.passed(), "the query waited for the lock beyond every bound");
    }
    if (administrator.joinable())
        administrator.join();
    if (releasedWhileWaiting) {
        QVERIFY(sawWaiting);
        QCOMPARE(got->message, QString());
        QCOMPARE(*db.query.current()->LOGO_DATA, ownerLogo());
        return;
    }
    QCOMPARE(got->message, QStringLiteral("[FireDAC][Phys][ODBC]The database did not answer within 2 s (ODBC step: execute)"));
    QCOMPARE(got->sqlState, QStringLiteral("HYT00"));
    // The driver's own words stay in the report.
    QVERIFY2(got->detail.contains(QStringLiteral("SQLSTATE ")), qPrintable(got->detail));
    QVERIFY(!db.query.active());
    lock.release();
    QVERIFY(db.connection.connected());
    QCOMPARE(db.fetch(), ownerLogo());
}

void tst_Data::stoppedServerEndsInAnErrorOrTheLastWord_data()
{
    QTest::addColumn<bool>("whileConnecting");
    QTest::newRow("stopped before the connection") << true;
    QTest::newRow("stopped after the connection") << false;
}

// The whole server stopped: its socket open, nothing answered. Connecting ends at the login
// time-out. A query's wait no time-out or cancel of the drivers ends (they time out and cancel on
// the server's side): the station is told, from the watchdog's thread, with the screen's thread
// still held; here that resumes the server, and the call then returns.
void tst_Data::stoppedServerEndsInAnErrorOrTheLastWord()
{
#if defined(Q_OS_WIN)
    QSKIP("the server's processes are on the POSIX side");
#endif
    QFETCH(bool, whileConnecting);
    Db db;
    db.settings.ConnectTimeout = 2;
    db.settings.AnswerTimeout = 1;
    std::mutex told;
    QStringList lastWords;
    std::optional<StoppedServer> server;
    db.connection.setUnanswered([&](const QString& message) {
        {
            const std::lock_guard lock(told);
            lastWords << message;
        }
        server->resume();
    });
    if (whileConnecting) {
        server.emplace();
        const OdbcFailure got = odbcFailureOf([&] { db.connection.connect(); });
        server->resume();
        QCOMPARE(got.message, QStringLiteral("[FireDAC][Phys][ODBC]The database did not answer within 2 s (ODBC step: connect)"));
        QCOMPARE(got.sqlState, QStringLiteral("HYT00"));
        QVERIFY(!db.connection.connected());
        QVERIFY(lastWords.isEmpty());
        QCOMPARE(db.fetch(), ownerLogo());
        return;
    }
    db.connection.connect();
    server.emplace();
    std::optional<OdbcFailure> outcome;
    {
        const Deadline deadline(std::chrono::seconds(90), [&] { server->resume(); });
        outcome = odbcFailureOf([&] { db.query.open(); });
        QVERIFY2(!deadline.passed(), "nothing ended the wait for the stopped server");
    }
    const OdbcFailure& got = *outcome;
    const std::lock_guard lock(told);
    QCOMPARE(lastWords.size(), 1);
    QVERIFY2(lastWords[0].startsWith(QStringLiteral("[FireDAC][Phys][ODBC]The database did not answer within 1 s (ODBC step: ")),
             qPrintable(lastWords[0]));
    // Once the server runs again the call ends: with the logo, or failed as a wait that ran out
    // where the cancel reached the server first.
    if (got.message.isEmpty())
        QCOMPARE(*db.query.current()->LOGO_DATA, ownerLogo());
    else
        QCOMPARE(got.message, lastWords[0]);
}
