#pragma once

#include <QString>

// Where the database password comes from: never from a settings file.

// $CREDENTIALS_DIRECTORY/nembrinscale-db-password when that is set (headless services: the
// service manager's credential is then the one source), else the credential store.
QString readDatabasePassword();

// The credential store entry that holds the database password, "NembrinScale/database-password"
// of the service "NembrinScale". A password found under the name older versions used,
// "database-password", is moved to it.
QString readStoredPassword();
void storePassword(const QString& password);

// How an operator or a service gives the station its password, for error messages.
QString howToGiveTheDatabasePassword();
