// crash_station [overflow]: makes every running NembrinScale.exe fail with an access violation, as
// a fault inside it would: a thread started in it at an address where nothing is mapped. With
// "overflow", a thread started in it runs out of stack instead: a few instructions written into
// the station push the stack down a page at a time for ever. For the end-to-end test of the
// Windows build (tests/e2e/windows.sh).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <windows.h>
#include <tlhelp32.h>

namespace {

// mov qword ptr [rsp - 0x1000], 0; sub rsp, 0x1000; jmp back: the next page is touched before the
// stack pointer moves onto it, as compiled code probes a large frame, so the overflow strikes
// with the stack pointer a page above the guard, where a real one does.
constexpr unsigned char kOverflow[] = {0x48, 0xC7, 0x84, 0x24, 0x00, 0xF0, 0xFF, 0xFF, 0x00, 0x00, 0x00,
                                       0x00, 0x48, 0x81, 0xEC, 0x00, 0x10, 0x00, 0x00, 0xEB, 0xEB};

LPTHREAD_START_ROUTINE overflowCode(HANDLE process)
{
    void* code = VirtualAllocEx(process, nullptr, sizeof kOverflow, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    if (!code || !WriteProcessMemory(process, code, kOverflow, sizeof kOverflow, nullptr))
        return nullptr;
    return reinterpret_cast<LPTHREAD_START_ROUTINE>(code);
}

} // namespace

int main(int argc, char** argv)
{
    const bool overflow = argc > 1 && std::strcmp(argv[1], "overflow") == 0;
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
        const auto start = overflow ? overflowCode(process) : reinterpret_cast<LPTHREAD_START_ROUTINE>(std::uintptr_t(0x10));
        if (const HANDLE thread = start ? CreateRemoteThread(process, nullptr, 0, start, nullptr, 0, nullptr) : nullptr) {
            CloseHandle(thread);
            ++crashed;
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    std::printf("%d\n", crashed);
    return crashed > 0 ? 0 : 1;
}
