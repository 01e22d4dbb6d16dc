/*
 * Gives a windowed program a usable console: it borrows the parent's console for standard streams
 * that are missing, and reads a line with echo turned off.
 */
#include "app/Console.h"

#include <cstdio>
#include <iostream>
#include <windows.h>

std::string readLineUnechoed()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    // GetConsoleMode fails for a pipe or file, so redirected input is read with no mode changed
    // and none restored.
    const bool console = GetConsoleMode(input, &saved) && SetConsoleMode(input, saved & ~DWORD(ENABLE_ECHO_INPUT));
    std::string line;
    std::getline(std::cin, line);
    if (console) {
        SetConsoleMode(input, saved);
        // The typed line end was not echoed either.
        std::fputs("\n", stderr);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void useParentConsole()
{
    const auto missing = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
    };
    // Checked before attaching, and only the missing streams are reopened: output redirected to a
    // file stays there.
    const bool in = missing(STD_INPUT_HANDLE), out = missing(STD_OUTPUT_HANDLE), err = missing(STD_ERROR_HANDLE);
    if (!(in || out || err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (in)
        std::freopen("CONIN$", "r", stdin);
    if (out)
        std::freopen("CONOUT$", "w", stdout);
    if (err)
        std::freopen("CONOUT$", "w", stderr);
}
