// crash_station: makes every running NembrinScale.exe fail with an access violation, as a fault
// inside it would: a thread started in it at an address where nothing is mapped. For the
// end-to-end test of the Windows build (tests/e2e/windows.sh).
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <windows.h>
#include <tlhelp32.h>

int main()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 2;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int crashed = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"NembrinScale.exe") != 0)
            continue;
        const HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION
                                               | PROCESS_VM_WRITE | PROCESS_VM_READ,
                                           FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        const auto nowhere = reinterpret_cast<LPTHREAD_START_ROUTINE>(std::uintptr_t(0x10));
        if (const HANDLE thread = CreateRemoteThread(process, nullptr, 0, nowhere, nullptr, 0, nullptr)) {
            CloseHandle(thread);
            ++crashed;
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    std::printf("%d\n", crashed);
    return crashed > 0 ? 0 : 1;
}
