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

// The settings file as QSettings reads it, through a plain copy where it has a byte-order mark.
struct IniFile {
    std::unique_ptr<QTemporaryFile> copy;
    std::unique_ptr<QSettings> ini;

    explicit IniFile(const QString& path)
        : copy(plainUtf8Copy(path)),
          ini(std::make_unique<QSettings>(copy ? copy->fileName() : path, QSettings::IniFormat))
    {
    }
};

// A number of seconds: a whole number from 0 on, or nothing when the key is absent.
std::optional<int> secondsValue(const QSettings& ini, const QString& key, bool& bad)
{
    const QString text = ini.value(key).toString().trimmed();
    bad = false;
    if (!ini.contains(key))
        return std::nullopt;
    bool ok = false;
    const int v = text.toInt(&ok);
    bad = !ok || v < 0;
    return bad ? std::nullopt : std::optional<int>(v);
}

// Reads a number of seconds into `field`, naming the file, section and key when it is none.
void readSeconds(const QSettings& ini, const QString& path, const char* section, const char* key, int& field)
{
    bool bad = false;
    const QString full = QLatin1String(section) + QLatin1Char('/') + QLatin1String(key);
    if (const auto v = secondsValue(ini, full, bad))
        field = *v;
    if (bad)
        throw StationError(QStringLiteral("The station settings file %1 has %2=%3 in its [%4] section: give a whole "
                                          "number of seconds (0 for no limit)")
                               .arg(QDir::toNativeSeparators(path), QLatin1String(key),
                                    ini.value(full).toString(), QLatin1String(section)));
}

} // namespace

int errorDialogCloseAfter()
{
    try {
        const QString path = stationSettingsPath();
        if (!QFileInfo::exists(path))
            return 0;
        const IniFile file(path);
        bool bad = false;
        return secondsValue(*file.ini, QStringLiteral("Errors/CloseDialogAfter"), bad).value_or(0);
    } catch (const StationError&) {
        return 0;
    }
}

QString stationSettingsPath()
{
    return QDir(roamingAppDataDir()).filePath(QStringLiteral("NembrinScale/station.ini"));
}

StationSettings loadStationSettings()
{
    const QString path = stationSettingsPath();
    if (!QFileInfo::exists(path))
        throw StationError(QStringLiteral("The station settings file %1 does not exist").arg(QDir::toNativeSeparators(path)));
    const IniFile file(path);
    QSettings& ini = *file.ini;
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
    ini.endGroup();
    readSeconds(ini, path, "Database", "ConnectTimeout", s.ConnectTimeout);
    readSeconds(ini, path, "Database", "AnswerTimeout", s.AnswerTimeout);
    int closeAfter = 0;
    readSeconds(ini, path, "Errors", "CloseDialogAfter", closeAfter);
    s.Password = readDatabasePassword();
    return s;
}
