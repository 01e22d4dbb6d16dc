#include "app/crash/Minidump.h"

#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <string>
#include <windows.h>
// After windows.h, which it builds on.
#include <dbghelp.h>
#include <shellapi.h>

std::optional<int> runMinidumpWriter(int argc, char** argv)
{
    if (argc != 6 || std::strcmp(argv[1], "--write-minidump") != 0)
        return std::nullopt;
    // The dump's path as the crashed copy wrote it: in UTF-16 from the command line itself, not
    // through the ANSI code page (a profile folder outside it would lose the dump).
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide || count != 6) {
        LocalFree(wide);
        return 2;
    }
    const std::wstring path = wide[5];
    LocalFree(wide);
    const DWORD pid = DWORD(std::strtoul(argv[2], nullptr, 10));
    const DWORD tid = DWORD(std::strtoul(argv[3], nullptr, 10));
    const auto pointers = reinterpret_cast<EXCEPTION_POINTERS*>(quintptr(std::strtoull(argv[4], nullptr, 10)));
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE, pid);
    if (!process)
        return 2;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        CloseHandle(process);
        return 3;
    }
    // The exception pointers are the crashed process's own: the writer reads them there.
    MINIDUMP_EXCEPTION_INFORMATION exception{tid, pointers, TRUE};
    const bool ok = MiniDumpWriteDump(process, pid, file, MiniDumpNormal, pointers ? &exception : nullptr, nullptr,
                                      nullptr);
    CloseHandle(file);
    CloseHandle(process);
    // A dump cut short is no dump: the crashed copy's report says there is none.
    if (!ok)
        DeleteFileW(path.c_str());
    return ok ? 0 : 1;
}
