#pragma once

#include "data/BoundedCalls.h"
#include "data/OdbcHandles.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// DB2's own SQL type codes (its CLI header sqlcli.h), beyond ODBC's: a BLOB column is described as
// kDb2Blob unless the driver maps large objects to ODBC's long types (LongDataCompat=1).
constexpr SQLSMALLINT kDb2Graphic = -95;
constexpr SQLSMALLINT kDb2VarGraphic = -96;
constexpr SQLSMALLINT kDb2LongVarGraphic = -97;
constexpr SQLSMALLINT kDb2Blob = -98;
constexpr SQLSMALLINT kDb2Clob = -99;
constexpr SQLSMALLINT kDb2DbClob = -350;
constexpr SQLSMALLINT kDb2DecFloat = -360;
constexpr SQLSMALLINT kDb2Xml = -370;

// A result column as the driver describes it.
struct OdbcColumn {
    QString name;
    SQLSMALLINT type = 0;
    // The column's size as the driver tells it: characters for character types.
    SQLULEN size = 0;
};

// An SQL type as messages name it: "INTEGER", "CHAR(32)", "VARGRAPHIC(40)", "BLOB(1048576)", or its
// code where it has no name here.
QString odbcTypeName(SQLSMALLINT type, SQLULEN size);

// One statement on a connection, from preparing it to reading its row. Every call throws the
// driver's error when it fails. With `bounds`, every call that waits for the server is bounded
// by them; without, it waits as long as the driver does.
class OdbcStatement {
public:
    OdbcStatement(const OdbcApi& api, SQLHDBC connection, BoundedCalls* bounds = nullptr);

    void setAttribute(SQLINTEGER attribute, SQLULEN value);
    void prepare(const QString& text);
    void execute();
    std::vector<OdbcColumn> describe() const;
    // Moves to the next row; false when there is none.
    bool fetch();
    // Reads a value of fixed size as `cType` into `value`; false for NULL.
    template <class T> bool get(SQLUSMALLINT column, SQLSMALLINT cType, T& value);
    // Reads a long value piece by piece, at most `piece` bytes a call, straight into the buffer
    // that keeps it; nullopt for NULL. `cType` is SQL_C_BINARY or SQL_C_WCHAR. Where the driver
    // tells the whole length with the first piece, the buffer is allocated once at that length:
    // a picture is held once, never in copies. `arrived`, when given, sees each piece as soon as
    // it is read (a view into that buffer, valid only during the call), so that whoever consumes
    // the value can start before its last piece is in.
    std::optional<QByteArray> readLong(SQLUSMALLINT column, SQLSMALLINT cType, SQLLEN piece,
                                       const std::function<void(QByteArrayView)>& arrived = {});
    // Lets the driver drop the result, and with it whatever it still holds of the row. Closing a
    // cursor the driver already dropped fails harmlessly, so nothing is reported.
    void closeCursor() noexcept;

    SQLHSTMT handle() const { return handle_.get(); }

private:
    // Runs a call that waits for the server, within the bounds when there are any.
    SQLRETURN waitFor(const char* step, const std::function<SQLRETURN()>& call) const;

    const OdbcApi& api_;
    OdbcHandle handle_;
    BoundedCalls* bounds_;
};

template <class T> bool OdbcStatement::get(SQLUSMALLINT column, SQLSMALLINT cType, T& value)
{
    SQLLEN indicator = 0;
    handle_.check(waitFor("get data", [&] { return api_.GetData(handle_.get(), column, cType, &value, sizeof value, &indicator); }),
                  "get data");
    return indicator != SQL_NULL_DATA;
}
