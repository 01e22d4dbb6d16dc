#pragma once

#include <QString>

// Copies every file below `from` (sub-folders too) into `to` under the same relative path,
// leaving files that already exist there untouched. Nothing happens when `from` does not exist.
// Returns how many files were copied; throws when one cannot be.
int copyStartUpFolder(const QString& from, const QString& to);
