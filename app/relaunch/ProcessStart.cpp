#include "app/relaunch/ProcessStart.h"

#include <QDir>

ProcessStart ProcessStart::capture(int argc, char** argv)
{
    ProcessStart start{QDir::currentPath(), {}, ServiceNotify::fromEnvironment()};
    for (int i = 1; i < argc; ++i)
        start.arguments.emplace_back(argv[i]);
    return start;
}

QStringList ProcessStart::argumentList() const
{
    QStringList list;
    for (const auto& a : arguments)
        list << QString::fromLocal8Bit(a.data(), qsizetype(a.size()));
    return list;
}
