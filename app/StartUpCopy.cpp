#include "app/StartUpCopy.h"

#include "core/StationError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

int copyStartUpFolder(const QString& from, const QString& to)
{
    const QDir source(from);
    if (!source.exists())
        return 0;
    int copied = 0;
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = QDir(to).filePath(source.relativeFilePath(file));
        if (QFileInfo::exists(target))
            continue;
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(file, target))
            throw StationError(QStringLiteral("The start-up file %1 cannot be copied to %2")
                                   .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(target)));
        ++copied;
    }
    return copied;
}
