#pragma once

#include "data/OdbcApi.h"

// One owner per ODBC handle. Destructors free quietly: they run on paths that are already
// handling a failure, and a handle that cannot be freed has nothing left to report.
class OdbcHandle {
public:
    OdbcHandle(const OdbcApi& api, SQLSMALLINT type, SQLHANDLE parent);
    ~OdbcHandle();
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;

    SQLHANDLE get() const { return handle_; }
    // Throws the error of a failed call on this handle, naming `step`.
    void check(SQLRETURN rc, const char* step = nullptr) const { api_.check(rc, type_, handle_, step); }

private:
    // Not owned: the API must outlive every handle made through it. FDConnection declares its
    // OdbcApi before the handles it owns, so they are freed before the driver manager unloads.
    const OdbcApi& api_;
    SQLSMALLINT type_;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// An ODBC 3.80 environment (3.0 where the driver manager refuses 3.80).
class OdbcEnvironment : public OdbcHandle {
public:
    explicit OdbcEnvironment(const OdbcApi& api);
};
