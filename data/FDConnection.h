#pragma once

#include "data/BoundedCalls.h"
#include "data/OdbcHandles.h"
#include "data/StationSettings.h"

#include <functional>
#include <memory>
#include <vector>

// The ODBC connection string for the settings: DRIVER, UID, PWD, DBALIAS, the advanced keywords
// unchanged, EXTCOLINFO=0; empty settings left out. The password goes as it is, never enclosed;
// one holding ";" is refused (a StationError that names the setting, not the value).
QString odbcConnectionString(const StationSettings& settings);

// Something that runs on a connection and must be closed before it disconnects.
class Dataset {
public:
    virtual ~Dataset() = default;
    virtual void close() = 0;
};

// The station's database connection (the name is the one of the station's original design).
// Settings are read at each connect, so a corrected
// station.ini or password takes effect at the next Restart.
class FDConnection {
public:
    using SettingsSource = std::function<StationSettings()>;

    explicit FDConnection(SettingsSource settings, QString driverManager = OdbcApi::defaultLibrary());
    ~FDConnection();
    FDConnection(const FDConnection&) = delete;
    FDConnection& operator=(const FDConnection&) = delete;

    bool connected() const { return dbc_ != nullptr; }
    // Opens the connection without any prompt; throws and stays not connected on failure. It and
    // every later call that waits for the server are bounded by the settings' time-outs.
    void connect();
    // Closes every open dataset on the connection, ends its transaction (rolled back) when the
    // driver runs in manual-commit mode, then closes the connection. Nothing when not open.
    // Throws the driver's error when it refuses to disconnect; the connection counts as closed.
    void disconnect();
    // Ends the unit of work a statement opened in manual-commit mode (DB2's AutoCommit=0), rolled
    // back: the station only reads, and what it read must hold no lock while the station runs.
    // Nothing in auto-commit mode or when not open.
    void endUnitOfWork();

    const OdbcApi& api() const { return *api_; }
    SQLHDBC handle() const { return dbc_->get(); }
    // The bounds of the calls on this connection, for the statements made on it.
    BoundedCalls* bounds() const { return bounds_.get(); }
    // Who is told of a call that could neither time out nor be cancelled (BoundedCalls).
    void setUnanswered(BoundedCalls::Unanswered unanswered);
    void attach(Dataset* d) { datasets_.push_back(d); }
    void detach(Dataset* d) { std::erase(datasets_, d); }

private:
    bool manualCommit(const OdbcHandle& dbc) const;
    // Whether the driver knows the connection is lost (ODBC 3.5's SQL_ATTR_CONNECTION_DEAD).
    bool connectionDead(const OdbcHandle& dbc) const;
    // Asks the driver to give up at the bounds, in each way a driver may offer.
    void askForTimeOuts(const OdbcHandle& dbc) const;
    SQLRETURN waitFor(const char* step, const OdbcHandle& dbc, const std::function<SQLRETURN()>& call) const;

    SettingsSource settings_;
    QString driverManager_;
    // Loaded at the first connect and kept: the process needs the driver manager only once.
    // Declared before the handles: members are destroyed in reverse, so the handles go first.
    std::unique_ptr<OdbcApi> api_;
    std::unique_ptr<OdbcEnvironment> env_;
    std::unique_ptr<BoundedCalls> bounds_;
    BoundedCalls::Unanswered unanswered_;
    std::unique_ptr<OdbcHandle> dbc_;
    std::vector<Dataset*> datasets_;
};
