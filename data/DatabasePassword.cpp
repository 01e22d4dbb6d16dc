#include "data/DatabasePassword.h"

#include "core/StationError.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <optional>
#include <qt6keychain/keychain.h>

namespace {

const QString kKeychainService = QStringLiteral("NembrinScale");
// The entry's name says whose it is: the Windows Credential Manager lists it by this name alone.
const QString kKeychainKey = QStringLiteral("NembrinScale/database-password");
// The name stations stored the password under before; read once, then moved to kKeychainKey.
const QString kLegacyKeychainKey = QStringLiteral("database-password");
const QString kCredentialFile = QStringLiteral("nembrinscale-db-password");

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

QString howToGiveTheDatabasePassword()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("store it for this user with \"NembrinScale --set-password\" (Windows Credential Manager)");
#else
    return QStringLiteral("store it with \"NembrinScale --set-password\", or give a service the file %1 "
                          "in $CREDENTIALS_DIRECTORY")
        .arg(kCredentialFile);
#endif
}

QString readDatabasePassword()
{
    const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    return credentials.isEmpty() ? readStoredPassword() : readCredentialFile(credentials);
}

QString readStoredPassword()
{
    if (auto password = readKeychainEntry(kKeychainKey))
        return *password;
    // A password kept under the old name moves to the new one. Should the move fail, the station
    // still has its password, and the old entry stays for the next start.
    const auto legacy = readKeychainEntry(kLegacyKeychainKey);
    if (!legacy)
        throw StationError(QStringLiteral("No database password is stored for the station: %1.").arg(howToGiveTheDatabasePassword()));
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
