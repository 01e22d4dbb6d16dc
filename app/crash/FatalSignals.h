#pragma once

#include "app/relaunch/ProcessStart.h"

#include <QString>

// On a fatal signal (bad memory, an illegal or trapping instruction, an arithmetic fault, abort, a
// forbidden system call; on Windows an unhandled structured exception, a stack overflow among
// them, or an abort) writes a bug report with the signal and the call
// stack, starts a new copy of the program as it was started and ends by the same signal (on
// Windows with the exception's code). The copies of one chain wait longer after each crash and
// are no longer started after too many crashes in a row (CrashHistory), so a station that keeps
// crashing cannot turn into a tight restart loop, while a crash during the start-up is recovered
// too. Everything the handler needs is prepared here, because the handler may only use
// async-signal-safe calls. Armed first thing in main, before the back-off wait and the
// application object: a crash there is reported and restarted like any other.
void installFatalSignalHandlers(const QString& reportPath, const ProcessStart& start);

// The program ends itself from here on (Shutdown, the window closed, a start-up that gives up):
// a fault in what exit tears down ends the process by the fault, with no report and no new copy.
void disarmFatalSignalHandlers() noexcept;
