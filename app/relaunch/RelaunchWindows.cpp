#include "app/relaunch/Relaunch.h"

#include <QDir>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>
#include <windows.h>

struct Relaunch::Prepared {
    std::wstring directory;
    // The command line as this process got it, in full: Qt's own options included, never through
    // the ANSI code page.
    std::wstring commandLine;
    // CreateProcessW may write into the command line it is given: a copy for each start.
    std::vector<wchar_t> commandBuffer;
    // This process's environment entries, each with its zero.
    std::vector<wchar_t> environment;
    // Filled at each start: the entries, perhaps one replaced, and the block's two zeros.
    std::vector<wchar_t> block;
};

namespace {

constexpr std::size_t kEntryRoom = 512;

} // namespace

Relaunch::Relaunch(const ProcessStart& start)
    : program_(start.executable),
      serviceManager_(start.serviceManager),
      prepared_(std::make_unique<Prepared>())
{
    Prepared& p = *prepared_;
    p.directory = QDir::toNativeSeparators(start.directory).toStdWString();
    p.commandLine = GetCommandLineW();
    p.commandBuffer.resize(p.commandLine.size() + 1);
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e; e += wcslen(e) + 1)
            p.environment.insert(p.environment.end(), e, e + wcslen(e) + 1);
        FreeEnvironmentStringsW(block);
    }
    p.block.resize(p.environment.size() + kEntryRoom + 2);
}

Relaunch::~Relaunch() = default;

int Relaunch::start(const char* entry) noexcept
{
    Prepared& p = *prepared_;
    // The replaced variable's name, with its '='; names are compared as Windows does, ignoring case.
    std::size_t name = 0;
    while (entry && entry[name] && entry[name] != '=')
        ++name;
    if (entry && entry[name] == '=')
        ++name;
    const auto sameName = [&](const wchar_t* e) {
        for (std::size_t i = 0; i < name; ++i)
            if (!e[i] || towupper(e[i]) != towupper(wchar_t(static_cast<unsigned char>(entry[i]))))
                return false;
        return true;
    };
    std::size_t at = 0;
    for (const wchar_t* e = p.environment.data(); e < p.environment.data() + p.environment.size();
         e += wcslen(e) + 1) {
        if (entry && sameName(e))
            continue;
        const std::size_t length = wcslen(e) + 1;
        std::memcpy(p.block.data() + at, e, length * sizeof(wchar_t));
        at += length;
    }
    if (entry && std::strlen(entry) < kEntryRoom) {
        for (const char* c = entry; *c; ++c)
            p.block[at++] = wchar_t(static_cast<unsigned char>(*c));
        p.block[at++] = 0;
    }
    p.block[at++] = 0;
    if (at == 1)
        p.block[at] = 0;

    std::memcpy(p.commandBuffer.data(), p.commandLine.c_str(), (p.commandLine.size() + 1) * sizeof(wchar_t));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, p.commandBuffer.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        p.block.data(), p.directory.c_str(), &si, &pi))
        return int(GetLastError());
    serviceManager_.handOver(pid_t(pi.dwProcessId));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}
