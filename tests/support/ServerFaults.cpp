#include "support/ServerFaults.h"

#include "data/OdbcStatement.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <csignal>

namespace testsupport {

namespace {

StationSettings administrator()
{
    QFile pw(testDbDir() + QStringLiteral("/admin.pw"));
    if (!pw.open(QIODevice::ReadOnly))
        qFatal("The test database is not set up: %s", qPrintable(pw.fileName()));
    StationSettings admin = testDbSettings();
    admin.User_Name = QStringLiteral("postgres");
    admin.Password = QString::fromUtf8(pw.readAll().trimmed());
    return admin;
}

} // namespace

TableLock::TableLock() : connection_([] { return administrator(); })
{
    connection_.connect();
    // In manual-commit mode the lock lasts until the transaction ends; the drivers end an
    // explicit BEGIN's block themselves in auto-commit mode.
    connection_.api().SetConnectAttrW(connection_.handle(), SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_AUTOCOMMIT_OFF)), 0);
    run(QStringLiteral("lock table voskardt.logos in access exclusive mode"));
    held_ = true;
}

TableLock::~TableLock()
{
    release();
}

void TableLock::run(const QString& sql)
{
    OdbcStatement stmt(connection_.api(), connection_.handle());
    stmt.prepare(sql);
    stmt.execute();
}

int TableLock::waiting()
{
    OdbcStatement stmt(connection_.api(), connection_.handle());
    stmt.prepare(QStringLiteral("select count(*) from pg_locks where not granted"));
    stmt.execute();
    SQLINTEGER n = 0;
    if (stmt.fetch())
        stmt.get(1, SQL_C_SLONG, n);
    return n;
}

void TableLock::release()
{
    if (!held_)
        return;
    held_ = false;
    connection_.endUnitOfWork();
}

StoppedServer::StoppedServer()
{
#if defined(Q_OS_WIN)
    qFatal("StoppedServer needs the server on this machine's POSIX side");
#else
    QFile pidFile(testDbDir() + QStringLiteral("/data/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        qFatal("The test database is not running: %s", qPrintable(pidFile.fileName()));
    const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toInt());
    // The postmaster first, so that it starts nothing new, then every process it started.
    pids_.push_back(postmaster);
    ::kill(postmaster, SIGSTOP);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid …": the name may hold spaces, so the fields count from its ")".
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == postmaster) {
            pids_.push_back(pid_t(entry.toInt()));
            ::kill(pids_.back(), SIGSTOP);
        }
    }
#endif
}

StoppedServer::~StoppedServer()
{
    resume();
}

void StoppedServer::resume()
{
#if !defined(Q_OS_WIN)
    for (const pid_t pid : pids_)
        ::kill(pid, SIGCONT);
#endif
    pids_.clear();
}

Deadline::Deadline(std::chrono::seconds after, std::function<void()> action)
    : thread_([this, after, action = std::move(action)](std::stop_token stop) {
          // Short sleeps rather than a timed wait, which MinGW's threads under wine do not keep.
          const auto until = std::chrono::steady_clock::now() + after;
          while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (stop.stop_requested())
              return;
          passed_ = true;
          action();
      })
{
}

Deadline::~Deadline()
{
    thread_.request_stop();
}

} // namespace testsupport
