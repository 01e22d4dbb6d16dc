#pragma once

#include "app/ProcessStart.h"

#include <QString>

// On a fatal signal (segmentation fault, abort, bus or floating-point error; on Windows an
// unhandled structured exception or an abort) writes a bug report
// with the signal and the raw call stack, starts a new copy of the program as it was started and
// ends with a non-zero code. A copy that dies within 10 seconds of its start writes its report
// but does not restart, so a crash at start-up cannot turn into a tight restart loop.
// Everything the handler needs is prepared here, because the handler may only use
// async-signal-safe calls.
void installFatalSignalHandlers(const QString& reportPath, const ProcessStart& start);
