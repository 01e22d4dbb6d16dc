#include "app/relaunch/ProcessStart.h"

#include <QFile>
#include <QFileInfo>

QString ProcessStart::currentExecutable()
{
    // The kernel's link to the program's file; " (deleted)" is what it appends when the file was
    // replaced since (an upgrade), and the file now at that path is the one to start.
    QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted) && !QFileInfo::exists(path))
        path.chop(deleted.size());
    return path;
}
