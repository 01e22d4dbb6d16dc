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
    // Seconds to wait for the connection, and for each answer of the server after it; 0 waits
    // for ever. Generous: a slow site must not fail, a dead one must not freeze the screen.
    int ConnectTimeout = 30;
    int AnswerTimeout = 60;
};

// Seconds after which the error dialog closes itself, as if its OK was tapped, so that a station
// nobody attends comes back by itself; 0 (the default) keeps it open until someone taps.
// [Errors] CloseDialogAfter in station.ini. Read where an error is being reported: a file that is
// missing or unreadable, or a value that is no number of seconds, counts as 0 (loadStationSettings
// names a bad value).
int errorDialogCloseAfter();

// <roaming application data>/NembrinScale/station.ini
QString stationSettingsPath();

// Reads station.ini (UTF-8, or UTF-8 or UTF-16 with a byte-order mark) and the password, which
// never comes from the file (readDatabasePassword()). Throws a clear error naming the file and
// key that is missing, or that holds no whole number of seconds where it should.
StationSettings loadStationSettings();
