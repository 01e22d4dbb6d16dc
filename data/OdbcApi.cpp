#include "data/OdbcApi.h"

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

template <class F> void resolve(QLibrary& lib, F& fn, const char* name)
{
    fn = reinterpret_cast<F>(lib.resolve(name));
    if (!fn)
        throw StationError(odbcErrorMessage(
            QStringLiteral("The ODBC driver manager [%1] has no entry point %2").arg(lib.fileName(), QLatin1String(name))));
}

QString fromSqlW(const SQLWCHAR* s, qsizetype length)
{
    static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the station speaks UTF-16 to ODBC");
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), length);
}

} // namespace

OdbcError::OdbcError(const QString& message, QString sqlState, SQLINTEGER nativeError)
    : StationError(message), sqlState_(std::move(sqlState)), nativeError_(nativeError)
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
}

void OdbcApi::check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle) const
{
    if (SQL_SUCCEEDED(rc))
        return;
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[2048] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN diag = handle
        ? GetDiagRecW(handleType, handle, 1, state, &native, text, SQLSMALLINT(std::size(text)), &length)
        : SQL_NO_DATA;
    if (SQL_SUCCEEDED(diag))
        throw OdbcError(odbcErrorMessage(fromSqlW(text, std::min<qsizetype>(length, std::size(text) - 1))),
                        fromSqlW(state, 5), native);
    throw OdbcError(odbcErrorMessage(statusName(rc)), QString(), 0);
}
