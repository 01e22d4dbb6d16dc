/*
 * Records what a later copy is started from.
 */
#include "app/relaunch/ProcessStart.h"

#include <QDir>

ProcessStart ProcessStart::capture(int argc, char** argv)
{
    ProcessStart start{currentExecutable(), QDir::currentPath(), {}, ServiceNotify::fromEnvironment()};
    // From 1, as the POSIX Relaunch puts the executable in front itself.
    for (int i = 1; i < argc; ++i)
        start.arguments.emplace_back(argv[i]);
    return start;
}
