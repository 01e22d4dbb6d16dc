#pragma once

#include "app/relaunch/ServiceNotify.h"

#include <QString>
#include <string>
#include <vector>

// How this process was started, so that a new copy after an error or a crash starts the same way.
// Captured first thing in main, before the application object exists: Qt takes its own options
// (-platform …) out of argv, and a restarted copy must get those too; and the crash handlers,
// armed before anything else, need it.
struct ProcessStart {
    // This program's file, as the system knows it.
    QString executable;
    QString directory;
    // Without the program name; the bytes as they were given.
    std::vector<std::string> arguments;
    // The service manager that started the chain of copies, if any: each copy reports to it.
    ServiceNotify serviceManager;

    static ProcessStart capture(int argc, char** argv);
    // The file of the running program, without the application object: where it was started
    // from, also when an upgrade has replaced that file since (its new version is started then).
    static QString currentExecutable();
};
