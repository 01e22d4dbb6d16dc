#include "data/StationSettings.h"

#include "core/StationError.h"
#include "data/RoamingAppData.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <memory>
#include <optional>
#include <qt6keychain/keychain.h>

namespace {

const QString kKeychainService = QStringLiteral("NembrinScale");
// The entry's name says whose it is: the Windows Credential Manager lists it by this name alone.
const QString kKeychainKey = QStringLiteral("NembrinScale/database-password");
// The name stations stored the password under before; read once, then moved to kKeychainKey.
const QString kLegacyKeychainKey = QStringLiteral("database-password");
const QString kCredentialFile = QStringLiteral("nembrinscale-db-password");

QString howToGiveThePassword()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("store it for this user with \"NembrinScale --set-password\" (Windows Credential Manager)");
#else
    return QStringLiteral("store it with \"NembrinScale --set-password\", or give a service the file %1 "
                          "in $CREDENTIALS_DIRECTORY")
        .arg(kCredentialFile);
#endif
}

// Windows PowerShell 5.1 writes text files as UTF-16 with a byte-order mark (Out-File, ">"),
// Notepad may write UTF-8 with one; QSettings reads plain UTF-8. A file that starts with a
// byte-order mark is read through a plain UTF-8 copy, which lives as long as the returned object.
std::unique_ptr<QTemporaryFile> plainUtf8Copy(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = f.readAll();
    std::optional<QStringDecoder::Encoding> encoding;
    qsizetype bom = 0;
    if (bytes.startsWith("\xFF\xFE"))
        encoding = QStringDecoder::Utf16LE, bom = 2;
    else if (bytes.startsWith("\xFE\xFF"))
        encoding = QStringDecoder::Utf16BE, bom = 2;
    else if (bytes.startsWith("\xEF\xBB\xBF"))
        encoding = QStringDecoder::Utf8, bom = 3;
    if (!encoding)
        return nullptr;
    QStringDecoder decode(*encoding, QStringDecoder::Flag::Stateless);
    const QString text = decode(bytes.sliced(bom));
    if (decode.hasError())
        throw StationError(QStringLiteral("The station settings file %1 is not valid text in the encoding its "
                                          "byte-order mark names")
                               .arg(QDir::toNativeSeparators(path)));
    auto copy = std::make_unique<QTemporaryFile>();
    if (!copy->open() || copy->write(text.toUtf8()) < 0 || !copy->flush())
        throw StationError(QStringLiteral("The station settings file %1 cannot be read: no temporary copy can be made")
                               .arg(QDir::toNativeSeparators(path)));
    return copy;
}

// QtKeychain works asynchronously; the station needs the answer before it can connect. Input is
// held back meanwhile so no tap runs in the middle of the connect.
template <class Job> void runJob(Job& job)
{
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.setAutoDelete(false);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// When the service manager hands credentials, its file is the password's one source: falling back
// to the credential store would hide a broken service set-up behind an unrelated error.
QString readCredentialFile(const QString& directory)
{
    const QString path = QDir::toNativeSeparators(QDir(directory).filePath(kCredentialFile));
    const QFileInfo info(path);
    if (!info.exists())
        throw StationError(QStringLiteral("The database password file %1 does not exist: the service hands no "
                                          "credential named %2")
                               .arg(path, kCredentialFile));
    QFile f(path);
    if (!info.isFile() || !f.open(QIODevice::ReadOnly))
        throw StationError(QStringLiteral("The database password file %1 cannot be read").arg(path));
    QByteArray bytes = f.readAll();
    // A trailing line break is how such files are usually written; it is no part of it.
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    if (bytes.isEmpty())
        throw StationError(QStringLiteral("The database password file %1 is empty").arg(path));
    QString password = QString::fromUtf8(bytes);
    bytes.fill('\0');
    return password;
}

QString readPassword()
{
    const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    return credentials.isEmpty() ? readStoredPassword() : readCredentialFile(credentials);
}

} // namespace

QString stationSettingsPath()
{
    return QDir(roamingAppDataDir()).filePath(QStringLiteral("NembrinScale/station.ini"));
}

StationSettings loadStationSettings()
{
    const QString path = stationSettingsPath();
    if (!QFileInfo::exists(path))
        throw StationError(QStringLiteral("The station settings file %1 does not exist").arg(QDir::toNativeSeparators(path)));
    const auto copy = plainUtf8Copy(path);
    QSettings ini(copy ? copy->fileName() : path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw StationError(QStringLiteral("The station settings file %1 cannot be read").arg(QDir::toNativeSeparators(path)));
    ini.beginGroup(QStringLiteral("Database"));
    // Keys are case-sensitive to QSettings but not to whoever edits the file.
    const QStringList keys = ini.childKeys();
    if (std::any_of(keys.begin(), keys.end(),
                    [](const QString& k) { return k.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0; }))
        throw StationError(QStringLiteral("%1 holds a Password in [Database]; a password is never kept in this file. "
                                          "Remove that line and %2.")
                               .arg(QDir::toNativeSeparators(path), howToGiveThePassword()));
    StationSettings s;
    for (auto [key, field] : {std::pair{"Alias", &s.Alias}, std::pair{"User_Name", &s.User_Name}}) {
        *field = ini.value(QLatin1String(key)).toString().trimmed();
        if (field->isEmpty())
            throw StationError(QStringLiteral("The station settings file %1 has no %2 in its [Database] section")
                                   .arg(QDir::toNativeSeparators(path), QLatin1String(key)));
    }
    const QString driver = ini.value(QStringLiteral("Driver")).toString().trimmed();
    if (!driver.isEmpty())
        s.Driver = driver;
    s.Password = readPassword();
    return s;
}

namespace {

// The password under `key`, or nothing when no entry has that name.
std::optional<QString> readKeychainEntry(const QString& key)
{
    QKeychain::ReadPasswordJob job(kKeychainService);
    job.setKey(key);
    runJob(job);
    if (job.error() == QKeychain::EntryNotFound)
        return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throw StationError(QStringLiteral("The database password cannot be read from the credential store: %1")
                               .arg(job.errorString()));
    return job.textData();
}

} // namespace

QString readStoredPassword()
{
    if (auto password = readKeychainEntry(kKeychainKey))
        return *password;
    // A password kept under the old name moves to the new one. Should the move fail, the station
    // still has its password, and the old entry stays for the next start.
    const auto legacy = readKeychainEntry(kLegacyKeychainKey);
    if (!legacy)
        throw StationError(QStringLiteral("No database password is stored for the station: %1.").arg(howToGiveThePassword()));
    try {
        storePassword(*legacy);
        QKeychain::DeletePasswordJob remove(kKeychainService);
        remove.setKey(kLegacyKeychainKey);
        runJob(remove);
    } catch (const StationError&) {
    }
    return *legacy;
}

void storePassword(const QString& password)
{
    QKeychain::WritePasswordJob job(kKeychainService);
    job.setKey(kKeychainKey);
    job.setTextData(password);
    runJob(job);
    if (job.error() != QKeychain::NoError)
        throw StationError(QStringLiteral("The database password cannot be stored in the credential store: %1")
                               .arg(job.errorString()));
}
