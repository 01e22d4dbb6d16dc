#pragma once

#include <QString>

// The per-user roaming application-data folder: %APPDATA% on Windows, $XDG_CONFIG_HOME (or
// ~/.config) elsewhere. The StartUp copy fills it and the station's settings live in it. Throws
// when %APPDATA% is unset or not a full path.
QString roamingAppDataDir();
