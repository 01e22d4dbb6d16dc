#include "data/LogoQuery.h"

#include "core/StationError.h"

#include <algorithm>

const QString LogoQuery::SQL = QStringLiteral("select\n"
                                              "  *\n"
                                              "from\n"
                                              "  VOSKARDT.LOGOS\n"
                                              "where\n"
                                              "  LOGO_NUM=7");

namespace {

constexpr SQLULEN kModifierLength = 32;
// Room for the name in one piece, in UTF-16 with its terminator.
constexpr SQLLEN kModifierPiece = 256;

struct Declared {
    LogoQuery::Field field;
    const char* column;
    const char* expecting;
};
constexpr Declared kDeclared[] = {
    {LogoQuery::Field::LogoNum, "LOGO_NUM", "INTEGER"},
    {LogoQuery::Field::LogoData, "LOGO_DATA", "BLOB"},
    {LogoQuery::Field::Modified, "MODIFIED", "TIMESTAMP"},
    {LogoQuery::Field::Modifier, "MODIFIER", "CHAR(32)"},
};

bool compatible(LogoQuery::Field f, SQLSMALLINT type, SQLULEN size)
{
    switch (f) {
    case LogoQuery::Field::LogoNum:
        return type == SQL_INTEGER;
    case LogoQuery::Field::LogoData:
        return type == kDb2Blob || type == SQL_LONGVARBINARY || type == SQL_VARBINARY || type == SQL_BINARY;
    case LogoQuery::Field::Modified:
        return type == SQL_TYPE_TIMESTAMP || type == SQL_TIMESTAMP;
    case LogoQuery::Field::Modifier:
        return (type == SQL_CHAR || type == SQL_WCHAR) && size <= kModifierLength;
    }
    return false;
}

} // namespace

LogoQuery::LogoQuery(QString name, FDConnection& connection, BusyIndicator* busy)
    : name_(std::move(name)), connection_(connection), busy_(busy)
{
    connection_.attach(this);
}

LogoQuery::~LogoQuery()
{
    close();
    connection_.detach(this);
}

void LogoQuery::close()
{
    row_.reset();
    active_ = false;
}

void LogoQuery::open()
{
    close();
    connection_.connect();
    BusyIndicator::Scope busy(busy_);
    // The statement lives for the reading alone: like a dataset that closes its command's cursor
    // after its last record, the query stays open with its row while the driver lets go of the
    // result and the statement, which would otherwise hold the picture a second (and, as text, a
    // third) time for as long as the station runs.
    OdbcStatement stmt(connection_.api(), connection_.handle(), connection_.bounds());
    try {
        stmt.setAttribute(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY);
        stmt.setAttribute(SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY);
        // The driver's own time-out ends a wait on the server's side too (a lock held by
        // another session), which leaves the connection usable.
        stmt.setAttribute(SQL_ATTR_QUERY_TIMEOUT, SQLULEN(connection_.bounds()->answerBound().count()));
        stmt.prepare(SQL);
        stmt.execute();
        fetchFirst(stmt, bindFields(stmt.describe()));
        stmt.closeCursor();
        // In manual-commit mode the read opened a unit of work whose locks would block a LOAD,
        // REORG or ALTER of the logo table for as long as the station runs.
        connection_.endUnitOfWork();
    } catch (...) {
        stmt.closeCursor();
        close();
        throw;
    }
    active_ = true;
}

std::vector<std::pair<SQLUSMALLINT, LogoQuery::Field>> LogoQuery::bindFields(const std::vector<OdbcColumn>& columns) const
{
    // Each declared field to its column by name; DB2 reports upper case, others lower.
    std::vector<std::pair<SQLUSMALLINT, Field>> bound;
    for (const auto& d : kDeclared) {
        const QLatin1String wanted(d.column);
        auto it = std::find_if(columns.begin(), columns.end(),
                               [&](const OdbcColumn& c) { return c.name.compare(wanted, Qt::CaseInsensitive) == 0; });
        if (it == columns.end())
            throw StationError(QStringLiteral("%1: Field '%2' not found").arg(name_, wanted));
        if (!compatible(d.field, it->type, it->size))
            throw StationError(QStringLiteral("%1: Type mismatch for field '%2', expecting: %3 actual: %4")
                                   .arg(name_, wanted, QLatin1String(d.expecting), odbcTypeName(it->type, it->size)));
        bound.emplace_back(SQLUSMALLINT(it - columns.begin() + 1), d.field);
    }
    // Most drivers hand out values only in increasing column order.
    std::sort(bound.begin(), bound.end());
    return bound;
}

void LogoQuery::fetchFirst(OdbcStatement& stmt, const std::vector<std::pair<SQLUSMALLINT, Field>>& bound)
{
    if (!stmt.fetch())
        return;
    LogoRow row;
    for (const auto& [column, field] : bound) {
        switch (field) {
        case Field::LogoNum: {
            SQLINTEGER v = 0;
            stmt.get(column, SQL_C_SLONG, v);
            row.LOGO_NUM = v;
            break;
        }
        case Field::LogoData:
            row.LOGO_DATA = stmt.readLong(column, SQL_C_BINARY, kBlobPiece, pictureArrival_);
            break;
        case Field::Modified: {
            SQL_TIMESTAMP_STRUCT ts{};
            if (stmt.get(column, SQL_C_TYPE_TIMESTAMP, ts))
                row.MODIFIED = QDateTime(QDate(ts.year, ts.month, ts.day),
                                         QTime(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000)));
            break;
        }
        case Field::Modifier: {
            const auto bytes = stmt.readLong(column, SQL_C_WCHAR, kModifierPiece);
            if (bytes) {
                row.MODIFIER = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes->constData()),
                                                  bytes->size() / qsizetype(sizeof(char16_t)));
                // A fixed-length column pads with blanks; they are no part of the name.
                while (row.MODIFIER.endsWith(' '))
                    row.MODIFIER.chop(1);
            }
            break;
        }
        }
    }
    row_ = std::move(row);
}
