#pragma once

#include "core/StationError.h"

#include <QLibrary>
#include <QString>
#include <memory>
#if defined(Q_OS_WIN)
#include <windows.h> // the ODBC headers use its types there
#endif
#include <sql.h>
#include <sqlext.h>

// The ODBC driver manager's entry points, loaded at run time (the station must start, and report
// a clear error, on a PC where no driver manager is installed). Unicode (W) entry points only.
class OdbcApi {
public:
    // The driver manager of this platform: odbc32.dll on Windows, unixODBC elsewhere.
    static QString defaultLibrary();

    // Loads the library; throws the "Cannot load vendor library" error when it cannot.
    explicit OdbcApi(const QString& library);

    SQLRETURN (*AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN (*FreeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN (*SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*SetStmtAttrW)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*DriverConnectW)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT) = nullptr;
    SQLRETURN (*Disconnect)(SQLHDBC) = nullptr;
    SQLRETURN (*GetConnectAttrW)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
    SQLRETURN (*SetConnectAttrW)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*EndTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) = nullptr;
    SQLRETURN (*PrepareW)(SQLHSTMT, SQLWCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN (*Execute)(SQLHSTMT) = nullptr;
    SQLRETURN (*Fetch)(SQLHSTMT) = nullptr;
    SQLRETURN (*NumResultCols)(SQLHSTMT, SQLSMALLINT*) = nullptr;
    SQLRETURN (*DescribeColW)(SQLHSTMT, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*,
                              SQLSMALLINT*, SQLSMALLINT*) = nullptr;
    SQLRETURN (*GetData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    SQLRETURN (*GetDiagRecW)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                             SQLSMALLINT*) = nullptr;
    SQLRETURN (*CloseCursor)(SQLHSTMT) = nullptr;
    // Safe from another thread while the statement's call runs: that is what it is for.
    SQLRETURN (*Cancel)(SQLHSTMT) = nullptr;

    // Throws an OdbcError for a failed call: its message the first diagnostic record of the
    // handle, or the status name when the driver gives none; its SQLSTATE and native error those
    // of the first record that is no warning; its detail `step` (what the station was doing:
    // "connect", "execute", "fetch", …) and every record in order. Success passes through.
    void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* step = nullptr) const;

private:
    QLibrary library_;
};

// A failed ODBC call. The message is what the station shows; the diagnostic's SQLSTATE and the
// driver's native error code are kept for whoever must tell one failure from another, and the
// detail (for the report and the journal) holds the step and every diagnostic record.
class OdbcError : public StationError {
public:
    OdbcError(const QString& message, QString sqlState, SQLINTEGER nativeError, const QString& detail = {});
    // Five characters, such as "08001"; empty when the driver gave no diagnostic.
    const QString& sqlState() const noexcept { return sqlState_; }
    SQLINTEGER nativeError() const noexcept { return nativeError_; }

private:
    QString sqlState_;
    SQLINTEGER nativeError_;
};

// "[FireDAC][Phys][ODBC]" followed by the detail: the prefix every database error carries.
QString odbcErrorMessage(const QString& detail);
