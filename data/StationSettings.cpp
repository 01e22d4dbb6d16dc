#include "data/StationSettings.h"

#include "core/StationError.h"
#include "data/RoamingAppData.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <qt6keychain/keychain.h>

namespace {

const QString kKeychainService = QStringLiteral("NembrinScale");
const QString kKeychainKey = QStringLiteral("database-password");
const QString kCredentialFile = QStringLiteral("nembrinscale-db-password");

QString howToGiveThePassword()
{
    return QStringLiteral("store it with \"NembrinScale --set-password\", or give a service the file %1 "
                          "in $CREDENTIALS_DIRECTORY")
        .arg(kCredentialFile);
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
    QSettings ini(path, QSettings::IniFormat);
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

QString readStoredPassword()
{
    QKeychain::ReadPasswordJob job(kKeychainService);
    job.setKey(kKeychainKey);
    runJob(job);
    if (job.error() == QKeychain::EntryNotFound)
        throw StationError(QStringLiteral("No database password is stored for the station: %1.").arg(howToGiveThePassword()));
    if (job.error() != QKeychain::NoError)
        throw StationError(QStringLiteral("The database password cannot be read from the credential store: %1")
                               .arg(job.errorString()));
    return job.textData();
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
