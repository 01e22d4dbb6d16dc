#include "data/OdbcHandles.h"

OdbcHandle::OdbcHandle(const OdbcApi& api, SQLSMALLINT type, SQLHANDLE parent) : api_(api), type_(type)
{
    const SQLRETURN rc = api_.AllocHandle(type, parent, &handle_);
    if (!SQL_SUCCEEDED(rc)) {
        // The diagnostics of a failed allocation hang on the parent handle.
        // A statement's parent is a connection; a connection's is an environment, and an
        // environment has none (the check then reports the status alone).
        const SQLSMALLINT parentType = type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
        api_.check(rc, parentType, parent, type == SQL_HANDLE_STMT ? "allocate a statement" : "allocate a handle");
    }
}

OdbcHandle::~OdbcHandle()
{
    if (handle_ != SQL_NULL_HANDLE)
        api_.FreeHandle(type_, handle_);
}

OdbcEnvironment::OdbcEnvironment(const OdbcApi& api) : OdbcHandle(api, SQL_HANDLE_ENV, SQL_NULL_HANDLE)
{
#ifdef SQL_OV_ODBC3_80
    const SQLRETURN rc = api.SetEnvAttr(get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0);
    if (SQL_SUCCEEDED(rc))
        return;
#endif
    check(api.SetEnvAttr(get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), "set the ODBC version");
}
