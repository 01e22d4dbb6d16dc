#pragma once

#include "app/relaunch/ProcessStart.h"

#include <QString>

// On a fatal signal (segmentation fault, abort, bus or floating-point error; on Windows an
// unhandled structured exception or an abort) writes a bug report with the signal and the call
// stack, starts a new copy of the program as it was started and ends by the same signal (on
// Windows with the exception's code). The copies of one chain wait longer after each crash and
// are no longer started after too many crashes in a row (CrashHistory), so a station that keeps
// crashing cannot turn into a tight restart loop, while a crash during the start-up is recovered
// too. Everything the handler needs is prepared here, because the handler may only use
// async-signal-safe calls.
void installFatalSignalHandlers(const QString& reportPath, const ProcessStart& start);
