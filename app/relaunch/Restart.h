#pragma once

#include "app/relaunch/ProcessStart.h"

#include <QString>
#include <functional>

constexpr int kRestartExitCode = 3;
constexpr int kRestartFailedExitCode = 4;

// Starts this executable again as it was started, with `entry` ("NAME=value") in its environment
// when given, then ends this process at once with kRestartExitCode, running no shutdown code.
// When the new copy cannot be started, tells `couldNotStart` why (a sentence naming the program
// and the system's reason) and ends with kRestartFailedExitCode.
[[noreturn]] void restartProcess(const ProcessStart& start, const char* entry,
                                 const std::function<void(const QString& why)>& couldNotStart);
