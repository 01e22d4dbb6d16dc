#pragma once

#include "data/FDConnection.h"
#include "data/BusyIndicator.h"

#include <QByteArray>
#include <QDateTime>
#include <optional>

// The logo row: the key, the picture bytes and who changed it when. Only the picture is used;
// the rest is kept with the row.
struct LogoRow {
    qint32 LOGO_NUM = 0;
    std::optional<QByteArray> LOGO_DATA;
    std::optional<QDateTime> MODIFIED;
    QString MODIFIER;
};

// The station's one query: the logo row with key 7, read through four declared fields.
class LogoQuery : public Dataset {
public:
    static const QString SQL;

    // `busy`, when given, is told while the query opens (not while it only connects).
    LogoQuery(QString name, FDConnection& connection, BusyIndicator* busy = nullptr);
    ~LogoQuery() override;

    // Connects if needed, prepares and runs the query, fetches the first row and closes the
    // driver's cursor (the row stays, and the query stays active). Throws on a database error or
    // a declared field that the result lacks or cannot hold; the query is then closed and the
    // connection stays as it was.
    void open();
    void close() override;
    bool active() const { return stmt_ != nullptr; }
    // The current row, or nothing when the result was empty (or the query is closed).
    const std::optional<LogoRow>& current() const { return row_; }

    // How many bytes one SQLGetData call reads of the picture at the most.
    static constexpr SQLLEN kBlobPiece = 256 * 1024;

private:
    struct Column {
        QString name;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
    };
    std::vector<Column> describe();
    void fetchFirst(const std::vector<Column>& columns);

    QString name_;
    FDConnection& connection_;
    BusyIndicator* busy_;
    std::unique_ptr<OdbcHandle> stmt_;
    std::optional<LogoRow> row_;
};
