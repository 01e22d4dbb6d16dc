#pragma once

#include "core/Watchdog.h"
#include "data/OdbcApi.h"

#include <chrono>
#include <functional>

// The calls that wait for the database server, each bounded: the driver is asked to give up at
// the bound (login and query time-outs, DB2's receive time-out, set by whoever makes the handles);
// a statement's call still running a little later is cancelled from the watchdog's thread; and
// one that has not returned even then is told to `unanswered`, the last word when a driver can
// neither time out nor cancel (a server whose processes are stopped keeps its sockets open).
class BoundedCalls {
public:
    // Told from the watchdog's thread, with the thread of the call still blocked in the driver.
    using Unanswered = std::function<void(const QString& message)>;

    // The driver gets up to 2 s past the bound to answer by itself before it is cancelled, and
    // then up to 10 s to return from the cancel; less where the bound itself is shorter.
    static std::chrono::seconds cancelMargin(std::chrono::seconds bound);
    static std::chrono::seconds cancelGrace(std::chrono::seconds bound);

    explicit BoundedCalls(const OdbcApi& api) : api_(api) {}

    // Whole seconds; zero waits for ever.
    void setBounds(std::chrono::seconds connect, std::chrono::seconds answer);
    std::chrono::seconds connectBound() const { return connect_; }
    std::chrono::seconds answerBound() const { return answer_; }
    void setUnanswered(Unanswered unanswered) { unanswered_ = std::move(unanswered); }

    enum class Wait { Connect, Answer };
    // Runs `call`, which waits for the server at `step` on `handle` (of `type`), and returns what
    // it returned; a call that failed after its bound ran out throws an OdbcError with SQLSTATE
    // HYT00 naming the step and the bound, the driver's records in its detail.
    SQLRETURN run(const char* step, Wait wait, SQLSMALLINT type, SQLHANDLE handle, const std::function<SQLRETURN()>& call);

private:
    const OdbcApi& api_;
    std::chrono::seconds connect_{0};
    std::chrono::seconds answer_{0};
    Unanswered unanswered_;
    Watchdog watchdog_;
};

// The message of a wait that ran out: "[FireDAC][Phys][ODBC]" and what did not answer, when.
QString unansweredMessage(const char* step, std::chrono::seconds bound);
