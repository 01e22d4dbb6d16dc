#include "app/platform/Console.h"

#include <cstdio>
#include <algorithm>
#include <iostream>
#include <string>
#include <windows.h>

namespace {

// What was typed at the console, as typed: the console's code page would turn every character
// outside it into '?' (or into bytes of that code page, which are no UTF-8).
std::string readConsoleLine(HANDLE input)
{
    std::wstring line;
    wchar_t c = 0;
    DWORD n = 0;
    while (ReadConsoleW(input, &c, 1, &n, nullptr) && n == 1 && c != L'\r' && c != L'\n')
        line.push_back(c);
    // The rest of the line end, so that it does not wait in the input for whatever reads next.
    if (c == L'\r')
        ReadConsoleW(input, &c, 1, &n, nullptr);
    std::string utf8;
    if (!line.empty()) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0, nullptr, nullptr);
        utf8.resize(size_t(size));
        WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), utf8.data(), size, nullptr, nullptr);
    }
    std::fill(line.begin(), line.end(), L'\0');
    return utf8;
}

} // namespace

std::string readLineUnechoed()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (GetConsoleMode(input, &saved) && SetConsoleMode(input, saved & ~DWORD(ENABLE_ECHO_INPUT))) {
        std::string line = readConsoleLine(input);
        SetConsoleMode(input, saved);
        // The typed line end was not echoed either.
        std::fputs("\n", stderr);
        return line;
    }
    // A pipe or a file: its bytes are taken as UTF-8.
    std::string line;
    std::getline(std::cin, line);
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
