#pragma once

#include "app/relaunch/ServiceNotify.h"

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

// How this process was started, so that a new copy after an error or a crash starts the same way.
// Captured before the application object exists: Qt takes its own options (-platform …) out of
// argv, and a restarted copy must get those too.
struct ProcessStart {
    QString directory;
    // Without the program name; the bytes as they were given.
    std::vector<std::string> arguments;
    // The service manager that started the chain of copies, if any: each copy reports to it.
    ServiceNotify serviceManager;

    static ProcessStart capture(int argc, char** argv);
    QStringList argumentList() const;
};
