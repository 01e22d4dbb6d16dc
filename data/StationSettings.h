#pragma once

#include <QString>

// The database connection settings of the station.
struct StationSettings {
    QString Alias;
    QString User_Name;
    QString Password;
    QString ODBCAdvanced = QStringLiteral("MODE=SHARE");
    // The installed ODBC driver; stations with a second DB2 copy register it under another name.
    QString Driver = QStringLiteral("IBM DB2 ODBC DRIVER");
};

// <roaming application data>/NembrinScale/station.ini
QString stationSettingsPath();

// Reads station.ini (UTF-8, or UTF-8 or UTF-16 with a byte-order mark) and the password, which
// never comes from the file (readDatabasePassword()). Throws a clear error naming the file and
// key that is missing.
StationSettings loadStationSettings();
