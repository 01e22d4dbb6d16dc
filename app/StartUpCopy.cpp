#include "app/StartUpCopy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

// A link that leads out of the StartUp folder would copy whatever it points at (another user's
// file, a system file) into the operator's folder.
bool staysInside(const QFileInfo& file, const QString& canonicalSource)
{
    if (!file.isSymLink())
        return true;
    const QString target = file.canonicalFilePath();
    return !target.isEmpty() && target.startsWith(canonicalSource + QLatin1Char('/'));
}

} // namespace

StartUpCopy copyStartUpFolder(const QString& from, const QString& to)
{
    StartUpCopy result;
    const QDir source(from);
    if (!source.exists())
        return result;
    const QString canonicalSource = source.canonicalPath();
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = QDir(to).filePath(source.relativeFilePath(file));
        if (QFileInfo::exists(target))
            continue;
        if (!staysInside(it.fileInfo(), canonicalSource)) {
            result.skipped << QStringLiteral("%1 leads out of the folder").arg(QDir::toNativeSeparators(file));
            continue;
        }
        // One file that cannot be copied keeps none of the others from their first start.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(file, target)) {
            result.skipped << QStringLiteral("%1 cannot be copied to %2")
                                  .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(target));
            continue;
        }
        ++result.copied;
    }
    return result;
}
