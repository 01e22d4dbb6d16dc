/*
 * Loads the platform's ODBC driver manager at run time and turns failed ODBC calls into
 * exceptions. The constructor loads the library and fills the function pointers, so an object that
 * exists has them all set and callers use them without null checks. Callers pass each return code
 * to check() together with the handle the call was made on, which reads that handle's diagnostic
 * records and throws an OdbcError built from them. Load and lookup failures throw a plain
 * StationError, because no handle exists yet to ask.
 */
#include "data/OdbcApi.h"

#include <QStringList>
#include <algorithm>
#include <vector>

namespace {

QString statusName(SQLRETURN rc)
{
    switch (rc) {
    case SQL_ERROR: return QStringLiteral("SQL_ERROR");
    case SQL_INVALID_HANDLE: return QStringLiteral("SQL_INVALID_HANDLE");
    case SQL_NO_DATA: return QStringLiteral("SQL_NO_DATA");
    case SQL_NEED_DATA: return QStringLiteral("SQL_NEED_DATA");
    case SQL_STILL_EXECUTING: return QStringLiteral("SQL_STILL_EXECUTING");
    default: return QStringLiteral("SQL status %1").arg(rc);
    }
}

// F is deduced from the member being filled, so the cast takes on the signature declared in the
// header. Nothing checks that signature against the library: a wrong declaration there compiles
// and resolves, and fails only when called.
template <class F> void resolve(QLibrary& lib, F& fn, const char* name)
{
    fn = reinterpret_cast<F>(lib.resolve(name));
    if (!fn)
        throw StationError(odbcErrorMessage(
            QStringLiteral("The ODBC driver manager [%1] has no entry point %2").arg(lib.fileName(), QLatin1String(name))));
}

QString fromSqlW(const SQLWCHAR* s, qsizetype length)
{
    // The cast below reinterprets the units in place, so a driver manager built with a four-byte
    // SQLWCHAR must stop the build instead of yielding garbled text.
    static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the station speaks UTF-16 to ODBC");
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), length);
}

} // namespace

OdbcError::OdbcError(const QString& message, QString sqlState, SQLINTEGER nativeError, const QString& detail)
    : StationError(message, detail), sqlState_(std::move(sqlState)), nativeError_(nativeError)
{
}

QString odbcErrorMessage(const QString& detail)
{
    return QStringLiteral("[FireDAC][Phys][ODBC]") + detail;
}

QString OdbcApi::defaultLibrary()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("odbc32.dll");
#else
    return QStringLiteral("libodbc.so.2");
#endif
}

OdbcApi::OdbcApi(const QString& library) : library_(library)
{
    if (!library_.load()) {
        throw StationError(odbcErrorMessage(
            QStringLiteral("-314. Cannot load vendor library [%1]. %2\n").arg(library, library_.errorString())
            + QStringLiteral("Hint: check it is in the PATH or application EXE directories, and has x64 bitness.")));
    }
    resolve(library_, AllocHandle, "SQLAllocHandle");
    resolve(library_, FreeHandle, "SQLFreeHandle");
    resolve(library_, SetEnvAttr, "SQLSetEnvAttr");
    resolve(library_, SetStmtAttrW, "SQLSetStmtAttrW");
    resolve(library_, DriverConnectW, "SQLDriverConnectW");
    resolve(library_, SetConnectAttrW, "SQLSetConnectAttrW");
    resolve(library_, Disconnect, "SQLDisconnect");
    resolve(library_, GetConnectAttrW, "SQLGetConnectAttrW");
    resolve(library_, EndTran, "SQLEndTran");
    resolve(library_, PrepareW, "SQLPrepareW");
    resolve(library_, Execute, "SQLExecute");
    resolve(library_, Fetch, "SQLFetch");
    resolve(library_, NumResultCols, "SQLNumResultCols");
    resolve(library_, DescribeColW, "SQLDescribeColW");
    resolve(library_, GetData, "SQLGetData");
    resolve(library_, GetDiagRecW, "SQLGetDiagRecW");
    resolve(library_, CloseCursor, "SQLCloseCursor");
    resolve(library_, Cancel, "SQLCancel");
}

void OdbcApi::check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* step) const
{
    // SQL_SUCCESS_WITH_INFO counts as success, so warnings are dropped here. SQL_NO_DATA does not:
    // a caller for whom it is a normal end, such as OdbcStatement::fetch(), must test for it
    // first.
    if (SQL_SUCCEEDED(rc))
        return;
    struct Record {
        QString state;
        SQLINTEGER native;
        QString text;
    };
    std::vector<Record> records;
    // A driver gives a handful; the bound keeps a misbehaving one from looping.
    constexpr SQLSMALLINT kMostRecords = 32;
    // Diagnostic records are numbered from 1. A null handle has none to read, which leaves the
    // status name as the message.
    for (SQLSMALLINT i = 1; handle && i <= kMostRecords; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[2048] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN diag = GetDiagRecW(handleType, handle, i, state, &native, text, SQLSMALLINT(std::size(text)), &length);
        if (!SQL_SUCCEEDED(diag))
            break;
        // The driver reports the full text length even when it had to cut the text: 3000
        // characters in this 2048-unit buffer give length 3000, clamped to the 2047 in front of
        // the terminator.
        records.push_back({fromSqlW(state, 5), native, fromSqlW(text, std::clamp<qsizetype>(length, 0, std::size(text) - 1))});
    }
    QStringList detail;
    if (step)
        detail << QStringLiteral("ODBC step: %1").arg(QLatin1String(step));
    if (records.empty())
        detail << QStringLiteral("no diagnostic record (%1)").arg(statusName(rc));
    // The driver's text goes in last, since a later arg() would replace any "%1" it happens to
    // contain.
    for (const Record& r : records)
        detail << QStringLiteral("SQLSTATE %1, native error %2: %3").arg(r.state).arg(r.native).arg(r.text);
    if (records.empty())
        throw OdbcError(odbcErrorMessage(statusName(rc)), QString(), 0, detail.join(QLatin1Char('\n')));
    // The operator reads the first record, as ever. What the failure was is the first record that
    // is no warning (class 01): a driver manager may put one ahead (unixODBC's 01000 before the
    // IM002 of a driver it cannot load).
    const auto error = std::find_if(records.begin(), records.end(),
                                    [](const Record& r) { return !r.state.startsWith(QLatin1String("01")); });
    // With nothing but warnings on the handle, the first record serves as the cause too.
    const Record& cause = error != records.end() ? *error : records.front();
    throw OdbcError(odbcErrorMessage(records.front().text), cause.state, cause.native, detail.join(QLatin1Char('\n')));
}
