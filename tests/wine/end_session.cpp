// end_session: asks every running NembrinScale.exe to close the way Restart Manager does when
// Windows Installer must replace files a program holds: each of its top-level windows gets
// WM_QUERYENDSESSION and then, once all agreed, WM_ENDSESSION, both with ENDSESSION_CLOSEAPP.
// Wine's installer sends neither, so the MSI test (tests/e2e/windows-msi.sh) sends them itself.
// Exit code 0 when every window agreed, 1 when one refused or did not answer, 2 when no window of
// a station was found.
#include <cwchar>
#include <vector>
#include <windows.h>

namespace {

bool isStation(HWND window)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    wchar_t path[MAX_PATH * 4];
    DWORD size = DWORD(std::size(path));
    const bool ok = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    const wchar_t* name = std::wcsrchr(path, L'\\');
    return ok && name && _wcsicmp(name + 1, L"NembrinScale.exe") == 0;
}

BOOL CALLBACK collect(HWND window, LPARAM windows)
{
    if (isStation(window))
        reinterpret_cast<std::vector<HWND>*>(windows)->push_back(window);
    return TRUE;
}

} // namespace

int main()
{
    std::vector<HWND> windows;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
    if (windows.empty())
        return 2;
    // Restart Manager's own wait for an answer before it calls a program hung.
    constexpr UINT kTimeoutMs = 5000;
    for (HWND window : windows) {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, kTimeoutMs, &answer)
            || !answer)
            return 1;
    }
    for (HWND window : windows) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, kTimeoutMs, &ignored);
    }
    return 0;
}
