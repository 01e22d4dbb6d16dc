#include "data/LogoQuery.h"

#include "core/StationError.h"

#include <map>

const QString LogoQuery::SQL = QStringLiteral("select\n"
                                              "  *\n"
                                              "from\n"
                                              "  VOSKARDT.LOGOS\n"
                                              "where\n"
                                              "  LOGO_NUM=7");

namespace {

// DB2 reports its BLOB columns with a type code of its own.
constexpr SQLSMALLINT kDb2Blob = -98;
constexpr SQLULEN kModifierLength = 32;

enum class Field { LogoNum, LogoData, Modified, Modifier };

struct Declared {
    Field field;
    const char* column;
    const char* expecting;
};
constexpr Declared kDeclared[] = {
    {Field::LogoNum, "LOGO_NUM", "INTEGER"},
    {Field::LogoData, "LOGO_DATA", "BLOB"},
    {Field::Modified, "MODIFIED", "TIMESTAMP"},
    {Field::Modifier, "MODIFIER", "CHAR(32)"},
};

QString typeName(SQLSMALLINT type, SQLULEN size)
{
    static const std::map<SQLSMALLINT, const char*> names = {
        {SQL_CHAR, "CHAR"}, {SQL_VARCHAR, "VARCHAR"}, {SQL_LONGVARCHAR, "LONGVARCHAR"}, {SQL_WCHAR, "WCHAR"},
        {SQL_WVARCHAR, "WVARCHAR"}, {SQL_WLONGVARCHAR, "WLONGVARCHAR"}, {SQL_DECIMAL, "DECIMAL"},
        {SQL_NUMERIC, "NUMERIC"}, {SQL_SMALLINT, "SMALLINT"}, {SQL_INTEGER, "INTEGER"}, {SQL_REAL, "REAL"},
        {SQL_FLOAT, "FLOAT"}, {SQL_DOUBLE, "DOUBLE"}, {SQL_BIT, "BIT"}, {SQL_TINYINT, "TINYINT"},
        {SQL_BIGINT, "BIGINT"}, {SQL_BINARY, "BINARY"}, {SQL_VARBINARY, "VARBINARY"},
        {SQL_LONGVARBINARY, "LONGVARBINARY"}, {SQL_TYPE_DATE, "DATE"}, {SQL_TYPE_TIME, "TIME"},
        {SQL_TYPE_TIMESTAMP, "TIMESTAMP"}, {SQL_TIMESTAMP, "TIMESTAMP"}, {SQL_GUID, "GUID"}, {kDb2Blob, "BLOB"},
    };
    const auto it = names.find(type);
    QString name = it != names.end() ? QLatin1String(it->second) : QStringLiteral("SQL type %1").arg(type);
    if (type == SQL_CHAR || type == SQL_WCHAR)
        name += QStringLiteral("(%1)").arg(size);
    return name;
}

bool compatible(Field f, SQLSMALLINT type, SQLULEN size)
{
    switch (f) {
    case Field::LogoNum:
        return type == SQL_INTEGER;
    case Field::LogoData:
        return type == kDb2Blob || type == SQL_LONGVARBINARY || type == SQL_VARBINARY || type == SQL_BINARY;
    case Field::Modified:
        return type == SQL_TYPE_TIMESTAMP || type == SQL_TIMESTAMP;
    case Field::Modifier:
        return (type == SQL_CHAR || type == SQL_WCHAR) && size <= kModifierLength;
    }
    return false;
}

// Reads a long value piece by piece, straight into the buffer that keeps it; nullopt for NULL.
// `cType` is SQL_C_BINARY or SQL_C_WCHAR. Where the driver tells the whole length with the first
// piece, the buffer is allocated once at that length: a picture is held once, never in copies.
std::optional<QByteArray> readLong(const OdbcApi& api, const OdbcHandle& stmt, SQLUSMALLINT column,
                                   SQLSMALLINT cType, SQLLEN piece)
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
        const SQLRETURN rc = api.GetData(stmt.get(), column, cType, out.data() + have, SQLLEN(wanted + terminator),
                                         &indicator);
        if (rc == SQL_NO_DATA)
            break;
        stmt.check(rc);
        if (indicator == SQL_NULL_DATA)
            return std::nullopt;
        // The indicator is what was left before this call, when the driver knows it.
        const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > wanted);
        if (indicator != SQL_NO_TOTAL && total < 0) {
            total = have + qsizetype(indicator);
            if (out.size() < total + terminator)
                out.resize(total + terminator);
        }
        have += more ? wanted : std::min(qsizetype(indicator), wanted);
        if (!more)
            break;
    }
    out.resize(have);
    if (total < 0)
        out.squeeze();
    return out;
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
    if (!stmt_)
        return;
    // Closing a cursor that the driver already dropped fails harmlessly.
    connection_.api().CloseCursor(stmt_->get());
    stmt_.reset();
}

void LogoQuery::open()
{
    close();
    connection_.connect();
    BusyIndicator::Scope busy(busy_);
    const OdbcApi& api = connection_.api();
    try {
        stmt_ = std::make_unique<OdbcHandle>(api, SQL_HANDLE_STMT, connection_.handle());
        stmt_->check(api.SetStmtAttrW(stmt_->get(), SQL_ATTR_CURSOR_TYPE,
                                      reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0));
        stmt_->check(api.SetStmtAttrW(stmt_->get(), SQL_ATTR_CONCURRENCY,
                                      reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0));
        stmt_->check(api.SetStmtAttrW(stmt_->get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0));
        QString text = SQL;
        stmt_->check(api.PrepareW(stmt_->get(), reinterpret_cast<SQLWCHAR*>(text.data()), SQLINTEGER(text.size())));
        stmt_->check(api.Execute(stmt_->get()));
        fetchFirst(describe());
        // The row is read: like a dataset that closes its command's cursor after its last
        // record, the query stays open with its row while the driver lets go of the result, which
        // would otherwise hold the picture a second (and, as text, a third) time.
        api.CloseCursor(stmt_->get());
    } catch (...) {
        close();
        throw;
    }
}

std::vector<LogoQuery::Column> LogoQuery::describe()
{
    const OdbcApi& api = connection_.api();
    SQLSMALLINT count = 0;
    stmt_->check(api.NumResultCols(stmt_->get(), &count));
    std::vector<Column> columns;
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(count); ++i) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        stmt_->check(api.DescribeColW(stmt_->get(), i, name, SQLSMALLINT(std::size(name)), &nameLength, &type, &size,
                                      &digits, &nullable));
        columns.push_back({QString::fromUtf16(reinterpret_cast<const char16_t*>(name),
                                              std::min<qsizetype>(nameLength, std::size(name) - 1)),
                           type, size});
    }
    return columns;
}

void LogoQuery::fetchFirst(const std::vector<Column>& columns)
{
    // Bind each declared field to its column by name; DB2 reports upper case, others lower.
    std::vector<std::pair<SQLUSMALLINT, Field>> bound;
    for (const auto& d : kDeclared) {
        const QLatin1String wanted(d.column);
        auto it = std::find_if(columns.begin(), columns.end(),
                               [&](const Column& c) { return c.name.compare(wanted, Qt::CaseInsensitive) == 0; });
        if (it == columns.end())
            throw StationError(QStringLiteral("%1: Field '%2' not found").arg(name_, wanted));
        if (!compatible(d.field, it->type, it->size))
            throw StationError(QStringLiteral("%1: Type mismatch for field '%2', expecting: %3 actual: %4")
                                   .arg(name_, wanted, QLatin1String(d.expecting), typeName(it->type, it->size)));
        bound.emplace_back(SQLUSMALLINT(it - columns.begin() + 1), d.field);
    }
    // Most drivers hand out values only in increasing column order.
    std::sort(bound.begin(), bound.end());

    const OdbcApi& api = connection_.api();
    const SQLRETURN rc = api.Fetch(stmt_->get());
    if (rc == SQL_NO_DATA)
        return;
    stmt_->check(rc);
    LogoRow row;
    for (const auto& [column, field] : bound) {
        SQLLEN indicator = 0;
        switch (field) {
        case Field::LogoNum: {
            SQLINTEGER v = 0;
            stmt_->check(api.GetData(stmt_->get(), column, SQL_C_SLONG, &v, sizeof v, &indicator));
            row.LOGO_NUM = v;
            break;
        }
        case Field::LogoData:
            row.LOGO_DATA = readLong(api, *stmt_, column, SQL_C_BINARY, kBlobPiece);
            break;
        case Field::Modified: {
            SQL_TIMESTAMP_STRUCT ts{};
            stmt_->check(api.GetData(stmt_->get(), column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator));
            if (indicator != SQL_NULL_DATA)
                row.MODIFIED = QDateTime(QDate(ts.year, ts.month, ts.day),
                                         QTime(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000)));
            break;
        }
        case Field::Modifier: {
            const auto bytes = readLong(api, *stmt_, column, SQL_C_WCHAR, 256);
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
