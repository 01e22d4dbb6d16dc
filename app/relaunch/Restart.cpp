/*
 * Swaps this process for a new copy; success and failure both end in _Exit, so control never
 * returns.
 */
#include "app/relaunch/Restart.h"

#include "app/relaunch/Relaunch.h"

#include <QDir>
#include <cstdlib>

void restartProcess(const ProcessStart& start, const char* entry, const std::function<void(const QString& why)>& couldNotStart)
{
    Relaunch relaunch(start);
    const int error = relaunch.start(entry);
    // start() has already sent the copy's pid to the service manager.
    if (error == 0)
        std::_Exit(kRestartExitCode);
    if (couldNotStart)
        couldNotStart(QStringLiteral("The program could not be started again (%1): %2")
                          .arg(QDir::toNativeSeparators(relaunch.program()), qt_error_string(error)));
    std::_Exit(kRestartFailedExitCode);
}
