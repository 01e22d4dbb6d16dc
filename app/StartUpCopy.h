#pragma once

#include <QString>
#include <QStringList>

struct StartUpCopy {
    int copied = 0;
    // One line per file that was not copied, naming it and why.
    QStringList skipped;
};

// Copies every file below `from` (sub-folders too) into `to` under the same relative path,
// leaving files that already exist there untouched. Nothing happens when `from` does not exist.
// A file that cannot be copied, or a link that leads out of `from`, is skipped and named; the
// others are still copied.
StartUpCopy copyStartUpFolder(const QString& from, const QString& to);
