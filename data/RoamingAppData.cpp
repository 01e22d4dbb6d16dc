#include "data/RoamingAppData.h"

#include <QStandardPaths>

QString roamingAppDataDir()
{
#if defined(Q_OS_WIN)
    return qEnvironmentVariable("APPDATA");
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
}
