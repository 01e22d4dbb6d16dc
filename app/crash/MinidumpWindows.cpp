#include "app/crash/Minidump.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <string>
#include <windows.h>
// After windows.h, which it builds on.
#include <dbghelp.h>

std::optional<int> runMinidumpWriter(int argc, char** argv)
{
    if (argc != 6 || std::strcmp(argv[1], "--write-minidump") != 0)
        return std::nullopt;
    const DWORD pid = DWORD(std::strtoul(argv[2], nullptr, 10));
    const DWORD tid = DWORD(std::strtoul(argv[3], nullptr, 10));
    const auto pointers = reinterpret_cast<EXCEPTION_POINTERS*>(quintptr(std::strtoull(argv[4], nullptr, 10)));
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE, pid);
    if (!process)
        return 2;
    const std::wstring path = QString::fromLocal8Bit(argv[5]).toStdWString();
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        CloseHandle(process);
        return 2;
    }
    // The exception pointers are the crashed process's own: the writer reads them there.
    MINIDUMP_EXCEPTION_INFORMATION exception{tid, pointers, TRUE};
    const bool ok = MiniDumpWriteDump(process, pid, file, MiniDumpNormal, pointers ? &exception : nullptr, nullptr,
                                      nullptr);
    CloseHandle(file);
    CloseHandle(process);
    if (!ok)
        DeleteFileW(path.c_str());
    return ok ? 0 : 1;
}
