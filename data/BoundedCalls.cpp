#include "data/BoundedCalls.h"

#include <algorithm>

void BoundedCalls::setBounds(std::chrono::seconds connect, std::chrono::seconds answer)
{
    connect_ = connect;
    answer_ = answer;
}

std::chrono::seconds BoundedCalls::cancelMargin(std::chrono::seconds bound)
{
    return std::min(bound, std::chrono::seconds(2));
}

std::chrono::seconds BoundedCalls::cancelGrace(std::chrono::seconds bound)
{
    return std::clamp(bound, std::chrono::seconds(2), std::chrono::seconds(10));
}

QString unansweredMessage(const char* step, std::chrono::seconds bound)
{
    return odbcErrorMessage(QStringLiteral("The database did not answer within %1 s (ODBC step: %2)")
                                .arg(bound.count())
                                .arg(QLatin1String(step)));
}

SQLRETURN BoundedCalls::run(const char* step, Wait wait, SQLSMALLINT type, SQLHANDLE handle,
                            const std::function<SQLRETURN()>& call)
{
    const std::chrono::seconds bound = wait == Wait::Connect ? connect_ : answer_;
    if (bound.count() == 0)
        return call();
    // Only a statement's call can be cancelled from another thread (SQLCancel); a connection's
    // calls rely on the driver's own time-outs, and on the last word.
    const auto cancel = [this, type, handle] {
        if (type == SQL_HANDLE_STMT)
            api_.Cancel(handle);
    };
    const QString message = unansweredMessage(step, bound);
    const auto lastWord = [this, message] {
        if (unanswered_)
            unanswered_(message);
    };
    const auto started = std::chrono::steady_clock::now();
    SQLRETURN rc;
    bool expired;
    {
        const Watchdog::Watch watch = watchdog_.watch(bound + cancelMargin(bound), cancel, cancelGrace(bound), lastWord);
        rc = call();
        expired = watch.expired();
    }
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
        return rc;
    // The driver's own time-out (DB2's HYT00 or SQL30081N, PostgreSQL's 57014, a login time-out)
    // or the cancel: either way the step did not answer in time, and the operator is told so.
    // Drivers check their clocks by whole seconds, so theirs may end up to a second early.
    const std::chrono::milliseconds boundMs = bound;
    const auto early = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), boundMs / 2);
    if (!expired && std::chrono::steady_clock::now() - started < boundMs - early)
        return rc;
    QString detail;
    try {
        api_.check(rc, type, handle, step);
    } catch (const OdbcError& e) {
        detail = e.detail();
    }
    throw OdbcError(message, QStringLiteral("HYT00"), 0, detail);
}
