#pragma once

#include "data/BusyIndicator.h"
#include "data/FDConnection.h"
#include "data/OdbcStatement.h"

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

    // Connects if needed, prepares and runs the query, fetches the first row, closes the driver's
    // cursor and frees the statement (the row stays, and the query stays active). Throws on a database error or
    // a declared field that the result lacks or cannot hold; the query is then closed and the
    // connection stays as it was.
    void open();
    void close() override;
    bool active() const { return active_; }
    // Told each piece of the picture as the query reads it, before open() returns, so that the
    // picture can be decoded while it is still arriving. The row keeps the whole value as ever.
    void setPictureArrival(std::function<void(QByteArrayView)> arrival) { pictureArrival_ = std::move(arrival); }
    // The current row, or nothing when the result was empty (or the query is closed).
    const std::optional<LogoRow>& current() const { return row_; }

    // How many bytes one SQLGetData call reads of the picture at the most.
    static constexpr SQLLEN kBlobPiece = 256 * 1024;

    // The fields the query declares, one per column of the row.
    enum class Field { LogoNum, LogoData, Modified, Modifier };

private:
    // The declared fields' columns, in column order; throws for a field the result lacks or
    // cannot hold.
    std::vector<std::pair<SQLUSMALLINT, Field>> bindFields(const std::vector<OdbcColumn>& columns) const;
    // Reads the first row, if there is one, into the current row.
    void fetchFirst(OdbcStatement& stmt, const std::vector<std::pair<SQLUSMALLINT, Field>>& bound);

    QString name_;
    FDConnection& connection_;
    BusyIndicator* busy_;
    bool active_ = false;
    std::optional<LogoRow> row_;
    std::function<void(QByteArrayView)> pictureArrival_;
};
