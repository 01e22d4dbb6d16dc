#include "data/OdbcStatement.h"

#include <map>
#include <set>

QString odbcTypeName(SQLSMALLINT type, SQLULEN size)
{
    // ODBC's own types, then DB2's (its CLI header sqlcli.h: the graphic, large-object, decimal
    // floating-point and XML types have codes of their own).
    static const std::map<SQLSMALLINT, const char*> names = {
        {SQL_CHAR, "CHAR"}, {SQL_VARCHAR, "VARCHAR"}, {SQL_LONGVARCHAR, "LONGVARCHAR"}, {SQL_WCHAR, "WCHAR"},
        {SQL_WVARCHAR, "WVARCHAR"}, {SQL_WLONGVARCHAR, "WLONGVARCHAR"}, {SQL_DECIMAL, "DECIMAL"},
        {SQL_NUMERIC, "NUMERIC"}, {SQL_SMALLINT, "SMALLINT"}, {SQL_INTEGER, "INTEGER"}, {SQL_REAL, "REAL"},
        {SQL_FLOAT, "FLOAT"}, {SQL_DOUBLE, "DOUBLE"}, {SQL_BIT, "BIT"}, {SQL_TINYINT, "TINYINT"},
        {SQL_BIGINT, "BIGINT"}, {SQL_BINARY, "BINARY"}, {SQL_VARBINARY, "VARBINARY"},
        {SQL_LONGVARBINARY, "LONGVARBINARY"}, {SQL_TYPE_DATE, "DATE"}, {SQL_TYPE_TIME, "TIME"},
        {SQL_TYPE_TIMESTAMP, "TIMESTAMP"}, {SQL_TIMESTAMP, "TIMESTAMP"}, {SQL_GUID, "GUID"},
        {kDb2Graphic, "GRAPHIC"}, {kDb2VarGraphic, "VARGRAPHIC"}, {kDb2LongVarGraphic, "LONG VARGRAPHIC"},
        {kDb2Blob, "BLOB"}, {kDb2Clob, "CLOB"}, {kDb2DbClob, "DBCLOB"}, {kDb2DecFloat, "DECFLOAT"},
        {kDb2Xml, "XML"},
    };
    // The types whose size is part of their name: characters, bytes or double-byte characters.
    static const std::set<SQLSMALLINT> sized = {SQL_CHAR,      SQL_VARCHAR,    SQL_WCHAR, SQL_WVARCHAR, SQL_BINARY,
                                                SQL_VARBINARY, kDb2Graphic,    kDb2VarGraphic, kDb2Blob,
                                                kDb2Clob,      kDb2DbClob};
    const auto it = names.find(type);
    QString name = it != names.end() ? QLatin1String(it->second) : QStringLiteral("SQL type %1").arg(type);
    if (sized.contains(type))
        name += QStringLiteral("(%1)").arg(size);
    return name;
}

OdbcStatement::OdbcStatement(const OdbcApi& api, SQLHDBC connection, BoundedCalls* bounds)
    : api_(api), handle_(api, SQL_HANDLE_STMT, connection), bounds_(bounds)
{
}

SQLRETURN OdbcStatement::waitFor(const char* step, const std::function<SQLRETURN()>& call) const
{
    return bounds_ ? bounds_->run(step, BoundedCalls::Wait::Answer, SQL_HANDLE_STMT, handle_.get(), call) : call();
}

void OdbcStatement::setAttribute(SQLINTEGER attribute, SQLULEN value)
{
    handle_.check(api_.SetStmtAttrW(handle_.get(), attribute, reinterpret_cast<SQLPOINTER>(value), 0), "set a statement attribute");
}

void OdbcStatement::prepare(const QString& text)
{
    // The driver manager takes a writable buffer; the copy leaves the caller's text alone.
    QString buffer = text;
    handle_.check(waitFor("prepare",
                          [&] {
                              return api_.PrepareW(handle_.get(), reinterpret_cast<SQLWCHAR*>(buffer.data()),
                                                   SQLINTEGER(buffer.size()));
                          }),
                  "prepare");
}

void OdbcStatement::execute()
{
    handle_.check(waitFor("execute", [&] { return api_.Execute(handle_.get()); }), "execute");
}

std::vector<OdbcColumn> OdbcStatement::describe() const
{
    SQLSMALLINT count = 0;
    handle_.check(waitFor("describe", [&] { return api_.NumResultCols(handle_.get(), &count); }), "describe");
    std::vector<OdbcColumn> columns;
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(count); ++i) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        handle_.check(api_.DescribeColW(handle_.get(), i, name, SQLSMALLINT(std::size(name)), &nameLength, &type,
                                        &size, &digits, &nullable),
                      "describe");
        columns.push_back({QString::fromUtf16(reinterpret_cast<const char16_t*>(name),
                                              std::min<qsizetype>(nameLength, std::size(name) - 1)),
                           type, size});
    }
    return columns;
}

bool OdbcStatement::fetch()
{
    const SQLRETURN rc = waitFor("fetch", [&] { return api_.Fetch(handle_.get()); });
    if (rc == SQL_NO_DATA)
        return false;
    handle_.check(rc, "fetch");
    return true;
}

std::optional<QByteArray> OdbcStatement::readLong(SQLUSMALLINT column, SQLSMALLINT cType, SQLLEN piece,
                                                  const std::function<void(QByteArrayView)>& arrived)
{
    // Character data is terminated in every piece; the terminator is no part of the value.
    const qsizetype terminator = cType == SQL_C_WCHAR ? qsizetype(sizeof(SQLWCHAR)) : 0;
    QByteArray out;
    qsizetype have = 0;
    qsizetype total = -1;
    for (;;) {
        const qsizetype wanted = total < 0 ? qsizetype(piece) : std::min(qsizetype(piece), total - have);
        if (out.size() < have + wanted + terminator)
            out.resize(std::max(have + wanted + terminator, out.size() * 2));
        SQLLEN indicator = 0;
        const SQLRETURN rc = waitFor("get data", [&] {
            return api_.GetData(handle_.get(), column, cType, out.data() + have, SQLLEN(wanted + terminator),
                                &indicator);
        });
        if (rc == SQL_NO_DATA)
            break;
        handle_.check(rc, "get data");
        if (indicator == SQL_NULL_DATA)
            return std::nullopt;
        // The indicator is what was left before this call, when the driver knows it.
        const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > wanted);
        if (indicator != SQL_NO_TOTAL && total < 0) {
            total = have + qsizetype(indicator);
            if (out.size() < total + terminator)
                out.resize(total + terminator);
        }
        const qsizetype got = more ? wanted : std::min(qsizetype(indicator), wanted);
        if (arrived && got > 0)
            arrived(QByteArrayView(out.constData() + have, got));
        have += got;
        if (!more)
            break;
    }
    out.resize(have);
    // The buffer grew by pieces or doubling: a value smaller than the first piece (most logos)
    // would otherwise keep the whole piece for as long as the row lives.
    out.squeeze();
    return out;
}

void OdbcStatement::closeCursor() noexcept
{
    try {
        waitFor("close the cursor", [&] { return api_.CloseCursor(handle_.get()); });
    } catch (const StationError&) {
        // A cursor the server does not answer for is dropped with the statement all the same.
    }
}
