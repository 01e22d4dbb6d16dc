#include "data/StationSettings.h"

#include "core/StationError.h"
#include "data/DatabasePassword.h"
#include "data/RoamingAppData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <memory>
#include <optional>

namespace {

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
                               .arg(QDir::toNativeSeparators(path), howToGiveTheDatabasePassword()));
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
    s.Password = readDatabasePassword();
    return s;
}
