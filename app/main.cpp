#include "app/CommandLine.h"
#include "app/StartUpCopy.h"
#include "app/StationApplication.h"
#include "app/crash/CrashHistory.h"
#include "app/crash/FatalSignals.h"
#include "app/crash/Minidump.h"
#include "app/errors/BugReport.h"
#include "app/platform/DisplayCheck.h"
#include "data/RoamingAppData.h"

#include <QApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char** argv)
{
    if (auto handled = runMinidumpWriter(argc, argv))
        return *handled;
    if (auto handled = runCommandLine(argc, argv))
        return *handled;

    // Captured first: a restarted copy starts in the same folder with the same arguments.
    const ProcessStart start = ProcessStart::capture(argc, argv);
    // Armed before anything else can fault: a crash in the back-off wait or while the application
    // object is made is reported and restarted like any other.
    installFatalSignalHandlers(bugReportPath(), start);
    waitAfterCrashes();
    DisplayCheck displayCheck;
    QApplication app(argc, argv);
    displayCheck.done();
    QApplication::setApplicationName(QStringLiteral("NembrinScale"));
    QApplication::setApplicationVersion(QStringLiteral(NEMBRIN_VERSION));

    StationApplication station(start);
    try {
        const StartUpCopy copy = copyStartUpFolder(
            QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("StartUp")), roamingAppDataDir());
        // The station works without them (a missing station.ini is named when it is read), so
        // they are told where an administrator looks, not in a dialog at every start.
        for (const QString& line : copy.skipped)
            std::fprintf(stderr, "NembrinScale: start-up file not copied: %s\n", qPrintable(line));
    } catch (...) {
        station.reporter().report(std::current_exception());
    }
    const int code = station.run();
    // Whatever exit tears down from here is the program ending itself, not a crash.
    disarmFatalSignalHandlers();
    return code;
}
