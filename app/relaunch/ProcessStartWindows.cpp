#include "app/relaunch/ProcessStart.h"

#include <QDir>

#include <vector>
#include <windows.h>

QString ProcessStart::currentExecutable()
{
    // Long paths are allowed by the manifest: the buffer grows until the path fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return {};
        if (n < path.size())
            return QDir::fromNativeSeparators(QString::fromWCharArray(path.data(), int(n)));
        path.resize(path.size() * 2);
    }
}
