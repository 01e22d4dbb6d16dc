/*
 * Tests how the station reads station.ini, where it takes the database password from, and how the
 * StartUp folder is copied, both by calling the loaders directly and by running the built program
 * as a child process. Most tests set up a PrivateHome, write an ini file into it and compare
 * either the loaded settings or the text of the error. The system's credential store is shared
 * between tests: it is emptied once at the start, and from credentialStoreRoundTrip on the tests
 * leave entries in it. Qt Test runs the slots in the order of their declaration, so a new test
 * that stores a password belongs after that one.
 */
#include "app/StartUpCopy.h"
#include "core/StationError.h"
#include "data/DatabasePassword.h"
#include "data/StationSettings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <qt6keychain/keychain.h>

using namespace testsupport;

namespace {

// What one run of the program left behind. The two streams stay apart, so that a test can look for
// an echoed password in each.
struct Run {
    int code;
    QString out;
    QString err;
};

// The credential store entries of the station (the current name and the old one), gone: a store
// may outlive a test run (wine's lives in its prefix).
void forgetStoredPasswords()
{
    // The outcome of a deletion is not looked at: an entry that was never there is as good as one
    // removed.
    for (const char* key : {"NembrinScale/database-password", "database-password"}) {
        QKeychain::DeletePasswordJob job(QStringLiteral("NembrinScale"));
        job.setKey(QLatin1String(key));
        QEventLoop loop;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        // The job lives on the stack; with auto-delete on, the library would also delete it after
        // it finishes.
        job.setAutoDelete(false);
        job.start();
        // The job works asynchronously, so the loop runs until finished() arrives. The connection
        // is made before start(), so the signal cannot be missed.
        loop.exec();
    }
}

// Where the password is kept on this platform, as the error texts name it.
const QString kOwnSource =
#if defined(Q_OS_WIN)
    QStringLiteral("Windows Credential Manager");
#else
    QStringLiteral("CREDENTIALS_DIRECTORY");
#endif

// Runs the program named by the environment variable NEMBRIN_EXE, feeds it `input` as its standard
// input and collects what it printed once it has ended.
Run station(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(qEnvironmentVariable("NEMBRIN_EXE"), args);
    p.write(input);
    // Ends the child's input after the bytes written so far; a program that reads on then meets
    // the end of the input instead of waiting for more.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

class tst_Settings : public QObject {
    Q_OBJECT

private slots:
    // Called once before the first test, so credentialStoreRoundTrip can count on an empty store
    // even if an earlier run stored a password.
    void initTestCase() { forgetStoredPasswords(); }
    void readsAliasUserAndDriver();
    void encodingsReadTheSame_data();
    void encodingsReadTheSame();
    void missingPiecesAreNamed_data();
    void missingPiecesAreNamed();
    void waitsAndDialogTime_data();
    void waitsAndDialogTime();
    void plaintextPasswordIsRefused();
    void credentialsFileServesHeadlessServices();
    void brokenCredentialIsNamed_data();
    void brokenCredentialIsNamed();
    void credentialStoreRoundTrip();
    void passwordUnderTheOldNameMoves();
    void startUpCopyCopiesWhatItCan();
    void setPasswordCommandStoresWithoutEcho();
    void helpAndVersion();
};

void tst_Settings::readsAliasUserAndDriver()
{
    PrivateHome home;
    // Without a password from somewhere loadStationSettings() throws, so tests of other settings
    // supply one.
    home.giveCredential("pw");

    home.writeStationIni("[Database]\nAlias=SCALEDB\nUser_Name=weigher\n");
    StationSettings s = loadStationSettings();
    QCOMPARE(s.Alias, QStringLiteral("SCALEDB"));
    QCOMPARE(s.User_Name, QStringLiteral("weigher"));
    // The file gives neither Driver nor ODBCAdvanced: these two values are the defaults.
    QCOMPARE(s.Driver, QStringLiteral("IBM DB2 ODBC DRIVER"));
    QCOMPARE(s.ODBCAdvanced, QStringLiteral("MODE=SHARE"));

    // A driver given in the file replaces the default whole, blanks and hyphen included.
    home.writeStationIni("[Database]\nAlias=SCALEDB\nUser_Name=weigher\nDriver=IBM DB2 ODBC DRIVER - DB2COPY2\n");
    QCOMPARE(loadStationSettings().Driver, QStringLiteral("IBM DB2 ODBC DRIVER - DB2COPY2"));
    QCOMPARE(stationSettingsPath(), home.configDir() + QStringLiteral("/NembrinScale/station.ini"));
}

// However the file was written on Windows: PowerShell 5.1's Out-File and ">" write UTF-16 with a
// byte-order mark, Notepad UTF-8 with or without one; lines end in CR LF.
void tst_Settings::encodingsReadTheSame_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The accented letters make a wrong guess visible: é is the two bytes C3 A9 in UTF-8 but E9 00
    // in UTF-16 LE, so misread bytes give another User_Name. The comment line and the CR LF ends
    // must be skipped too.
    const QString text = QStringLiteral("; written on Windows\r\n[Database]\r\nAlias=SCALEDB\r\nUser_Name=w\u00e9igher \u00f8\r\n");
    const auto encoded = [&](QStringConverter::Encoding e, QStringConverter::Flags flags) {
        // A new encoder for each row, because an encoder keeps state between calls and writes the
        // byte-order mark only ahead of its first text.
        QStringEncoder encode(e, flags);
        return QByteArray(encode(text));
    };
    // Default writes no mark, so here nothing at the start of the file tells its encoding.
    QTest::newRow("UTF-8") << encoded(QStringConverter::Utf8, QStringConverter::Flag::Default);
    QTest::newRow("UTF-8 with BOM") << encoded(QStringConverter::Utf8, QStringConverter::Flag::WriteBom);
    QTest::newRow("UTF-16 LE with BOM") << encoded(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    QTest::newRow("UTF-16 BE with BOM") << encoded(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
}

void tst_Settings::encodingsReadTheSame()
{
    QFETCH(QByteArray, bytes);
    PrivateHome home;
    home.giveCredential("pw");
    home.writeStationIni(bytes);
    const StationSettings s = loadStationSettings();
    // The comparison is exact: a carriage return left at the end of the value would fail it.
    QCOMPARE(s.Alias, QStringLiteral("SCALEDB"));
    QCOMPARE(s.User_Name, QStringLiteral("w\u00e9igher \u00f8"));
}

void tst_Settings::missingPiecesAreNamed_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("expected");
    // Empty bytes stand for no file at all; missingPiecesAreNamed() then writes none.
    QTest::newRow("no file") << QByteArray() << "does not exist";
    QTest::newRow("no alias") << QByteArray("[Database]\nUser_Name=u\n") << "has no Alias in its [Database] section";
    // A key with nothing after the equals sign counts as missing.
    QTest::newRow("empty user") << QByteArray("[Database]\nAlias=A\nUser_Name=\n") << "has no User_Name in its [Database] section";
    // Keys under another section are not picked up. Both are missing from [Database] here, and
    // Alias is the one named.
    QTest::newRow("wrong section") << QByteArray("[Db]\nAlias=A\nUser_Name=u\n") << "has no Alias";
}

void tst_Settings::missingPiecesAreNamed()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, expected);
    PrivateHome home;
    if (!ini.isEmpty())
        home.writeStationIni(ini);
    // No credential is given, so these rows also show that a gap in the file is reported ahead of
    // the missing password.
    const QString message = errorOf([] { loadStationSettings(); });
    QVERIFY2(message.contains(expected), qPrintable(message));
    QVERIFY(message.contains(QDir::toNativeSeparators(stationSettingsPath())));
}

void tst_Settings::waitsAndDialogTime_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("connect");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("closeAfter");
    QTest::addColumn<QString>("error");
    const QByteArray db = "[Database]\nAlias=A\nUser_Name=u\n";
    // With no time given, connecting may take 30 seconds, an answer 60, and the dialog stays open.
    QTest::newRow("defaults") << db << 30 << 60 << 0 << "";
    QTest::newRow("set") << db + "ConnectTimeout=5\nAnswerTimeout=120\n[Errors]\nCloseDialogAfter=30\n" << 5 << 120 << 30 << "";
    QTest::newRow("0 waits for ever") << db + "ConnectTimeout=0\nAnswerTimeout=0\n" << 0 << 0 << 0 << "";
    // Blanks around the equals sign and the text from the semicolon on are dropped, which leaves
    // 90.
    QTest::newRow("with blanks and a comment") << db + "AnswerTimeout = 90 ; seconds\n" << 30 << 90 << 0 << "";
    // In the rows with an error, loading throws before the two waits are compared, so their zeros
    // are only fillers; the zero for the dialog is checked.
    QTest::newRow("negative") << db + "AnswerTimeout=-1\n" << 0 << 0 << 0
                              << "has AnswerTimeout=-1 in its [Database] section: give a whole number of seconds (0 for no limit)";
    QTest::newRow("a unit") << db + "ConnectTimeout=30s\n" << 0 << 0 << 0 << "has ConnectTimeout=30s in its [Database] section";
    // The database section is in order here: loading checks [Errors] as well, and 1.5 is refused,
    // not rounded.
    QTest::newRow("dialog time in minutes") << db + "[Errors]\nCloseDialogAfter=1.5\n" << 0 << 0 << 0
                                            << "has CloseDialogAfter=1.5 in its [Errors] section";
}

// The database waits and the dialog's time are whole seconds, 0 for none; anything else is named
// with its file, section and key when the station starts, and the dialog then waits for a tap.
void tst_Settings::waitsAndDialogTime()
{
    QFETCH(QByteArray, lines);
    QFETCH(int, connect);
    QFETCH(int, answer);
    QFETCH(int, closeAfter);
    QFETCH(QString, error);
    PrivateHome home;
    home.giveCredential("pw");
    home.writeStationIni(lines);
    // A failed QCOMPARE returns from the lambda only, but Qt Test has recorded the failure by
    // then.
    const QString got = errorOf([&] {
        const StationSettings s = loadStationSettings();
        QCOMPARE(s.ConnectTimeout, connect);
        QCOMPARE(s.AnswerTimeout, answer);
    });
    // No error expected needs its own check: contains() with an empty string is true for every
    // text, so an unexpected error would pass.
    QVERIFY2(error.isEmpty() ? got.isEmpty() : got.contains(error), qPrintable(got));
    // Called outside errorOf(): even with a faulty file this has to return a number, 0 for a
    // dialog that waits, because the dialog is what shows such an error.
    QCOMPARE(errorDialogCloseAfter(), closeAfter);
}

void tst_Settings::plaintextPasswordIsRefused()
{
    PrivateHome home;
    // Whoever edits the file by hand may spell the key in any case.
    for (const char* key : {"Password", "password", "PASSWORD"}) {
        // Alias and User_Name are in order, so the password line is the one thing left to object
        // to.
        home.writeStationIni(QByteArray("[Database]\nAlias=A\nUser_Name=u\n") + key + "=TopSecret42\n");
        const QString message = errorOf([] { loadStationSettings(); });
        QVERIFY2(message.contains(QStringLiteral("never kept in this file")), qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("NembrinScale --set-password")));
        QVERIFY2(message.contains(kOwnSource), qPrintable(message));
#if defined(Q_OS_WIN)
        // A Windows station has no service manager to hand it a credentials folder.
        QVERIFY2(!message.contains(QStringLiteral("CREDENTIALS_DIRECTORY")), qPrintable(message));
#endif
        // The message must not repeat the value, or the password would appear wherever the error
        // is shown.
        QVERIFY(!message.contains(QStringLiteral("TopSecret42")));
    }
}

void tst_Settings::credentialsFileServesHeadlessServices()
{
    PrivateHome home;
    home.writeStationIni("[Database]\nAlias=A\nUser_Name=u\n");
    // The line break at the end is dropped and the blanks within are kept. The semicolon and the
    // brace have a meaning of their own in ODBC connection strings, yet must come through
    // unchanged.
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

// Starts from a credential file that giveCredential() wrote, then breaks it in the row's way; the
// error must name that file.
void tst_Settings::brokenCredentialIsNamed()
{
    QFETCH(QString, breakage);
    QFETCH(QString, expected);
#if defined(Q_OS_WIN)
    if (breakage == "dangling")
        QSKIP("a link on Windows is a shortcut file, which is no dangling link");
#endif
    PrivateHome home;
    home.writeStationIni("[Database]\nAlias=A\nUser_Name=u\n");
    // Once its line break is dropped, the "newline" content is as empty as a file of no bytes,
    // hence the same message for both.
    home.giveCredential(breakage == "newline" ? "\n" : "");
    const QString file = home.path() + QStringLiteral("/creds/nembrinscale-db-password");
    // The three other rows start by removing the file: "missing" stops there, the next two put a
    // folder or a link in its place.
    if (breakage != "empty" && breakage != "newline")
        QVERIFY(QFile::remove(file));
    if (breakage == "directory")
        QVERIFY(QDir().mkpath(file));
    // The link's target is never created, so the name is there but opening it leads nowhere.
    if (breakage == "dangling")
        QVERIFY(QFile::link(home.path() + QStringLiteral("/nowhere"), file));
    const QString message = errorOf([] { loadStationSettings(); });
    QVERIFY2(message.contains(expected), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(file)), qPrintable(message));
    // A mention of D-Bus, by which the keyring is reached on Linux, would mean that the reader had
    // gone on to the credential store.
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
    // Read back twice: straight from the store, and by the way the station takes when it loads its
    // settings.
    QCOMPARE(readStoredPassword(), QStringLiteral("from the keyring"));
    QCOMPARE(loadStationSettings().Password, QStringLiteral("from the keyring"));
}

// Older versions kept the password under the bare name "database-password", which the Windows
// Credential Manager lists without saying whose it is. It still serves, and moves to the new name.
void tst_Settings::passwordUnderTheOldNameMoves()
{
    PrivateHome home;
    home.writeStationIni("[Database]\nAlias=A\nUser_Name=u\n");
    // Runs one job to its end and returns its error, so that the steps below read in order. The
    // job stays the caller's, which is why its text can still be read afterwards.
    const auto run = [](QKeychain::Job& job) {
        QEventLoop loop;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        job.setAutoDelete(false);
        job.start();
        loop.exec();
        return job.error();
    };
    // credentialStoreRoundTrip leaves a password under the new name; it has to go, or the old
    // entry would not be needed. Run alone, this test finds nothing to delete, so the result is
    // not checked.
    QKeychain::DeletePasswordJob removeNew(QStringLiteral("NembrinScale"));
    removeNew.setKey(QStringLiteral("NembrinScale/database-password"));
    run(removeNew);
    QKeychain::WritePasswordJob writeOld(QStringLiteral("NembrinScale"));
    writeOld.setKey(QStringLiteral("database-password"));
    writeOld.setTextData(QStringLiteral("kept the old way"));
    // If the old entry were not stored, the checks below would prove nothing about the move.
    QCOMPARE(run(writeOld), QKeychain::NoError);

    QCOMPARE(loadStationSettings().Password, QStringLiteral("kept the old way"));
    QKeychain::ReadPasswordJob readNew(QStringLiteral("NembrinScale"));
    readNew.setKey(QStringLiteral("NembrinScale/database-password"));
    QCOMPARE(run(readNew), QKeychain::NoError);
    QCOMPARE(readNew.textData(), QStringLiteral("kept the old way"));
    QKeychain::ReadPasswordJob readOld(QStringLiteral("NembrinScale"));
    readOld.setKey(QStringLiteral("database-password"));
    // EntryNotFound and no other error: the password was moved, not copied.
    QCOMPARE(run(readOld), QKeychain::EntryNotFound);
    // The second load has only the new name to read from.
    QCOMPARE(loadStationSettings().Password, QStringLiteral("kept the old way"));
}

// The StartUp folder beside the program fills each operator's folder once: what exists is never
// overwritten, a file that cannot be copied is named and keeps none of the others back, and a
// link out of the folder copies nothing.
void tst_Settings::startUpCopyCopiesWhatItCan()
{
    QTemporaryDir work;
    const QDir dir(work.path());
    // Writes a file below the work folder, making the folders on its path first.
    const auto write = [&](const QString& path, const QByteArray& content) {
        QVERIFY(dir.mkpath(QFileInfo(dir.filePath(path)).path()));
        QFile f(dir.filePath(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    write(QStringLiteral("StartUp/NembrinScale/station.ini"), "template");
    write(QStringLiteral("StartUp/NembrinScale/kept.ini"), "template");
    write(QStringLiteral("StartUp/Blocked/a.ini"), "template");
    write(QStringLiteral("StartUp/Other/z.ini"), "template");
    // Links: a symbolic link on Linux; on Windows QFile::link makes shortcut files, which are
    // copied like any file, so the links' cases are Linux's.
#if !defined(Q_OS_WIN)
    write(QStringLiteral("secret.txt"), "not for the operator");
    // This link's target lies beside StartUp, not in it, so it must be skipped.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("secret.txt")), dir.filePath(QStringLiteral("StartUp/NembrinScale/out.ini"))));
    // This link stays within StartUp: the operator gets a file with the content of station.ini.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("StartUp/NembrinScale/station.ini")),
                        dir.filePath(QStringLiteral("StartUp/NembrinScale/in.ini"))));
    // The links add one to each count: in.ini to the files copied, out.ini to those skipped.
    const int links = 1;
#else
    const int links = 0;
#endif
    write(QStringLiteral("roaming/NembrinScale/kept.ini"), "the operator's own");
    // A file where the folder "Blocked" would go: that one file cannot be copied.
    write(QStringLiteral("roaming/Blocked"), "in the way");

    const StartUpCopy copy = copyStartUpFolder(dir.filePath(QStringLiteral("StartUp")), dir.filePath(QStringLiteral("roaming")));
    // station.ini and z.ini make two, with in.ini three on Linux. kept.ini counts neither as
    // copied nor as skipped, since the operator already has one.
    QCOMPARE(copy.copied, 2 + links);
    const auto content = [&](const QString& path) {
        QFile f(dir.filePath(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    };
    QCOMPARE(content(QStringLiteral("roaming/NembrinScale/station.ini")), QByteArray("template"));
    QCOMPARE(content(QStringLiteral("roaming/Other/z.ini")), QByteArray("template"));
    QCOMPARE(content(QStringLiteral("roaming/NembrinScale/kept.ini")), QByteArray("the operator's own"));
    // a.ini is skipped on every platform, out.ini on Linux as well: two there, one on Windows.
    QCOMPARE(copy.skipped.size(), 1 + links);
#if !defined(Q_OS_WIN)
    QCOMPARE(content(QStringLiteral("roaming/NembrinScale/in.ini")), QByteArray("template"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("roaming/NembrinScale/out.ini"))));
    QVERIFY2(copy.skipped.filter(QStringLiteral("out.ini leads out of the folder")).size() == 1, qPrintable(copy.skipped.join('\n')));
#endif
    QVERIFY2(copy.skipped.filter(QStringLiteral("a.ini cannot be copied")).size() == 1, qPrintable(copy.skipped.join('\n')));
}

void tst_Settings::setPasswordCommandStoresWithoutEcho()
{
    // The child process stores the password and this process reads it back, so both must reach the
    // same credential store.
    const Run r = station({QStringLiteral("--set-password")}, "typed at the prompt\n");
    QCOMPARE(r.code, 0);
    QVERIFY(!r.out.contains(QStringLiteral("typed at the prompt")));
    QVERIFY(!r.err.contains(QStringLiteral("typed at the prompt")));
    QCOMPARE(readStoredPassword(), QStringLiteral("typed at the prompt"));

    // An empty line is refused with exit code 2, and the password stored before stays as it was.
    const Run empty = station({QStringLiteral("--set-password")}, "\n");
    QCOMPARE(empty.code, 2);
    QCOMPARE(readStoredPassword(), QStringLiteral("typed at the prompt"));
}

void tst_Settings::helpAndVersion()
{
    const Run version = station({QStringLiteral("--version")});
    QCOMPARE(version.code, 0);
    // NEMBRIN_VERSION must be a string literal, since it is joined to the text before it at
    // compile time. trimmed() takes off the line break, whichever kind the platform prints.
    QCOMPARE(version.out.trimmed(), QStringLiteral("NembrinScale " NEMBRIN_VERSION));
    const Run help = station({QStringLiteral("--help")});
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.contains(QStringLiteral("--set-password")));
    QVERIFY(help.out.contains(QStringLiteral("station.ini")));
}

// Supplies main() with the application object that the event loops above need.
QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
