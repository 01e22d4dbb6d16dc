#include "data/RoamingAppData.h"

#include "core/StationError.h"

#include <QDir>
#include <QStandardPaths>

QString roamingAppDataDir()
{
#if defined(Q_OS_WIN)
    // Unset or relative, the folder would be taken relative to whatever folder the station was
    // started in: settings that seem to vanish, and StartUp copies strewn about.
    const QString folder = qEnvironmentVariable("APPDATA");
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        throw StationError(QStringLiteral("The environment variable APPDATA is %1: the station cannot find its "
                                          "settings folder (normally C:\\Users\\<user>\\AppData\\Roaming)")
                               .arg(folder.isEmpty() ? QStringLiteral("not set") : QStringLiteral("not a full path (%1)").arg(folder)));
    return folder;
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
}
