#include "data/FDConnection.h"

#include "core/StationError.h"

#include <QStringList>
#include <exception>

namespace {

// Characters that would end or split a value of a connection string.
bool hasSpecial(const QString& v, QStringView specials)
{
    return std::any_of(v.begin(), v.end(), [&](QChar c) { return specials.contains(c); });
}

// A value the settings already enclosed, kept as written when it cannot end early: in braces
// with every inner "}" doubled, or in double quotes with nothing inside that splits the string.
bool alreadyQuoted(const QString& v)
{
    if (v.size() < 2)
        return false;
    const QStringView inner = QStringView(v).mid(1, v.size() - 2);
    if (v.startsWith('{') && v.endsWith('}'))
        return inner.count(u'}') == 2 * inner.count(u"}}");
    if (v.startsWith('"') && v.endsWith('"'))
        return !inner.contains(u';') && !inner.contains(u'{') && !inner.contains(u'}') && !inner.contains(u'"');
    return false;
}

// The value in braces with every "}" doubled, as ODBC quoting requires: left single, a "}" would
// end the value early and let the rest of it add keywords of its own (another DRIVER, say).
QString inBraces(const QString& v)
{
    QString out = v;
    out.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + out + QLatin1Char('}');
}

// A settings value as the connection string carries it: in braces where one of `specials` could
// split it, unless the settings already quoted it safely.
QString quotedValue(const QString& v, QStringView specials)
{
    return (hasSpecial(v, specials) && !alreadyQuoted(v)) ? inBraces(v) : v;
}

// Overwrites the characters of a string that held the password before its memory is released.
// Only memory this string holds alone: one that shares its characters with another copy gets a
// copy of its own first, and the other copy stays as it was.
void wipe(QString& s)
{
    s.fill(QChar(0));
    s.clear();
}

} // namespace

QString odbcConnectionString(const StationSettings& s)
{
    constexpr QStringView valueSpecials = u"!()*,;=?@[]{}";
    constexpr QStringView driverSpecials = u"[]{}(),;?*=!@";
    QStringList pairs;
    auto add = [&](const QString& keyword, const QString& value) {
        if (!value.isEmpty())
            pairs << (keyword.isEmpty() ? value : keyword + QLatin1Char('=') + value);
    };
    add(QStringLiteral("DRIVER"), quotedValue(s.Driver, driverSpecials));
    add(QStringLiteral("UID"), quotedValue(s.User_Name, valueSpecials));
    // DB2's connection-string grammar takes braces around the DRIVER value alone: a password is
    // read as it stands up to the next ";", so it is sent as it is, and one holding ";" (which DB2's
    // drivers never accept in a password) could only end early and add keywords of its own.
    if (s.Password.contains(QLatin1Char(';')))
        throw StationError(QStringLiteral(
            "The database password contains ';', which a DB2 connection string cannot carry. Store one "
            "without it (NembrinScale --set-password)."));
    add(QStringLiteral("PWD"), s.Password);
    add(QStringLiteral("DBALIAS"), quotedValue(s.Alias, valueSpecials));
    add(QString(), s.ODBCAdvanced);
    add(QStringLiteral("EXTCOLINFO"), QStringLiteral("0"));
    return pairs.join(QLatin1Char(';'));
}

FDConnection::FDConnection(SettingsSource settings, QString driverManager)
    : settings_(std::move(settings)), driverManager_(std::move(driverManager))
{
}

FDConnection::~FDConnection()
{
    try {
        disconnect();
    } catch (const StationError&) {
        // Going away: nobody is left to tell, and the handle is freed as far as the driver lets.
    }
}

void FDConnection::setUnanswered(BoundedCalls::Unanswered unanswered)
{
    unanswered_ = std::move(unanswered);
    if (bounds_)
        bounds_->setUnanswered(unanswered_);
}

void FDConnection::connect()
{
    if (connected())
        return;
    if (!api_) {
        auto api = std::make_unique<OdbcApi>(driverManager_);
        env_ = std::make_unique<OdbcEnvironment>(*api);
        bounds_ = std::make_unique<BoundedCalls>(*api);
        bounds_->setUnanswered(unanswered_);
        api_ = std::move(api);
    }
    StationSettings settings = settings_();
    // Reading the settings may wait for the credential store, and events run meanwhile: a
    // connect nested there may have connected already. That connection stays; a second one
    // would replace it and leave its server session open.
    if (connected()) {
        wipe(settings.Password);
        return;
    }
    QString text;
    try {
        text = odbcConnectionString(settings);
    } catch (...) {
        wipe(settings.Password);
        throw;
    }
    wipe(settings.Password);
    bounds_->setBounds(std::chrono::seconds(settings.ConnectTimeout), std::chrono::seconds(settings.AnswerTimeout));
    auto dbc = std::make_unique<OdbcHandle>(*api_, SQL_HANDLE_DBC, env_->get());
    askForTimeOuts(*dbc);
    SQLRETURN rc;
    try {
        rc = bounds_->run("connect", BoundedCalls::Wait::Connect, SQL_HANDLE_DBC, dbc->get(), [&] {
            return api_->DriverConnectW(dbc->get(), nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                                        SQLSMALLINT(text.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        });
    } catch (...) {
        wipe(text);
        throw;
    }
    wipe(text);
    dbc->check(rc, "connect");
    dbc_ = std::move(dbc);
}

void FDConnection::askForTimeOuts(const OdbcHandle& dbc) const
{
    // ODBC's login time-out (DB2's ConnectTimeout, PostgreSQL's connect_timeout); the standard
    // time-out of other requests on the connection; and DB2's receive time-out
    // (SQL_ATTR_RECEIVE_TIMEOUT, its ReceiveTimeout keyword), which alone bounds a wait for a
    // server that keeps its socket open but never answers. A driver that knows one of them not
    // refuses it: that refusal is no error, the watchdog bounds the wait all the same.
    constexpr SQLINTEGER kDb2ReceiveTimeout = 2547;
    const auto set = [&](SQLINTEGER attribute, std::chrono::seconds value) {
        if (value.count() > 0)
            api_->SetConnectAttrW(dbc.get(), attribute, reinterpret_cast<SQLPOINTER>(SQLULEN(value.count())), 0);
    };
    set(SQL_ATTR_LOGIN_TIMEOUT, bounds_->connectBound());
    set(SQL_ATTR_CONNECTION_TIMEOUT, bounds_->answerBound());
    set(kDb2ReceiveTimeout, bounds_->answerBound());
}

SQLRETURN FDConnection::waitFor(const char* step, const OdbcHandle& dbc, const std::function<SQLRETURN()>& call) const
{
    return bounds_->run(step, BoundedCalls::Wait::Answer, SQL_HANDLE_DBC, dbc.get(), call);
}

void FDConnection::endUnitOfWork()
{
    if (dbc_ && manualCommit(*dbc_))
        dbc_->check(waitFor("end the unit of work", *dbc_,
                            [&] { return api_->EndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK); }),
                    "end the unit of work");
}

void FDConnection::disconnect()
{
    for (auto* d : datasets_)
        d->close();
    if (!dbc_)
        return;
    // Not connected afterwards whatever the driver answers, so the next connect starts afresh.
    // Where it refuses, it refuses to free the handle too: that is all that can be done.
    const std::unique_ptr<OdbcHandle> dbc = std::move(dbc_);
    // In manual-commit mode a unit of work left open would make DB2 refuse to disconnect. The
    // station writes nothing: it is rolled back. Should that fail, the disconnect is still tried;
    // the rollback's error is the one told, unless the connection was already gone (the server
    // restarted, a firewall dropped it) and the disconnect succeeded: then nothing was left to end.
    std::exception_ptr rollbackFailed;
    bool connectionGone = false;
    if (manualCommit(*dbc)) {
        try {
            dbc->check(waitFor("end the unit of work", *dbc,
                               [&] { return api_->EndTran(SQL_HANDLE_DBC, dbc->get(), SQL_ROLLBACK); }),
                       "end the unit of work");
        } catch (const OdbcError& e) {
            rollbackFailed = std::current_exception();
            // Class 08: connection exception; 40003: statement completion unknown (DB2's SQL30081N);
            // else what the driver knows of its connection (a session the server ended).
            connectionGone = e.sqlState().startsWith(QLatin1String("08")) || e.sqlState() == QLatin1String("40003")
                             || connectionDead(*dbc);
        }
    }
    const SQLRETURN rc = waitFor("disconnect", *dbc, [&] { return api_->Disconnect(dbc->get()); });
    if (rollbackFailed && !(connectionGone && SQL_SUCCEEDED(rc)))
        std::rethrow_exception(rollbackFailed);
    dbc->check(rc, "disconnect");
}

bool FDConnection::connectionDead(const OdbcHandle& dbc) const
{
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc = api_->GetConnectAttrW(dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

bool FDConnection::manualCommit(const OdbcHandle& dbc) const
{
    SQLULEN mode = SQL_AUTOCOMMIT_ON;
    const SQLRETURN rc = api_->GetConnectAttrW(dbc.get(), SQL_ATTR_AUTOCOMMIT, &mode, sizeof mode, nullptr);
    // A driver that cannot say commits each statement itself, as ODBC's default has it.
    return SQL_SUCCEEDED(rc) && SQLUINTEGER(mode) == SQL_AUTOCOMMIT_OFF;
}
