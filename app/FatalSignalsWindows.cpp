/*
 * Reports a Windows crash and may start a new copy of the program. Both entry points, the
 * unhandled-exception filter and the SIGABRT handler, end in crashed, which writes the report,
 * then compares the uptime with ten seconds, then terminates the process. They work from the
 * static Prepared that installFatalSignalHandlers completes before it registers them, as neither
 * checks the pointer.
 */
#include "app/FatalSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

namespace {

constexpr ULONGLONG kMinUptimeForRestartMs = 10000;

// Prepared once at start-up: the crash filter runs on a thread whose heap may be broken.
struct Prepared {
    std::wstring reportPath;
    std::wstring tempPath;
    std::wstring startDir;
    std::vector<wchar_t> commandLine;
    ULONGLONG startTicks = 0;
};
Prepared* prepared = nullptr;

void put(HANDLE h, const char* s)
{
    DWORD written = 0;
    WriteFile(h, s, DWORD(std::strlen(s)), &written, nullptr);
}

// Writes under the temporary name and renames at the end, so a report cut short does not replace
// an earlier one. If the file cannot be created, the function returns and crashed still goes on to
// the restart check.
void writeReport(DWORD code)
{
    const HANDLE h = CreateFileW(prepared->tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    char line[96];
    std::snprintf(line, sizeof line, "Error type: fatal exception\nMessage: exception 0x%08lX\n\n", code);
    put(h, line);
    put(h, "Call stack (raw addresses):\n");
    void* frames[64];
    // Skipping 0 frames keeps writeReport and its callers at the top of the list; n is at most 64,
    // the size of frames.
    const USHORT n = CaptureStackBackTrace(0, 64, frames, nullptr);
    for (USHORT i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, " 0x%p\n", frames[i]);
        put(h, line);
    }
    std::snprintf(line, sizeof line, "\nProcess id: %lu\n", GetCurrentProcessId());
    put(h, line);
    FlushFileBuffers(h);
    CloseHandle(h);
    MoveFileExW(prepared->tempPath.c_str(), prepared->reportPath.c_str(), MOVEFILE_REPLACE_EXISTING);
}

[[noreturn]] void crashed(DWORD code)
{
    writeReport(code);
    if (GetTickCount64() - prepared->startTicks >= kMinUptimeForRestartMs) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // With no application name given, Windows takes the program from the command line, so the
        // copy gets the same arguments.
        if (CreateProcessW(nullptr, prepared->commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           prepared->startDir.c_str(), &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    TerminateProcess(GetCurrentProcess(), code ? UINT(code) : 3);
    for (;;) {
    }
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info)
{
    // Without an exception record the code is 0, which the report shows as 0x00000000 and the exit
    // code turns into 3.
    crashed(info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0);
}

void onAbort(int)
{
    crashed(0);
}

} // namespace

void installFatalSignalHandlers(const QString& reportPath, const ProcessStart& start)
{
    static Prepared p;
    QDir().mkpath(QFileInfo(reportPath).absolutePath());
    p.reportPath = QDir::toNativeSeparators(reportPath).toStdWString();
    p.tempPath = p.reportPath + L".tmp";
    p.startDir = QDir::toNativeSeparators(start.directory).toStdWString();
    const std::wstring commandLine = GetCommandLineW();
    p.commandLine.assign(commandLine.begin(), commandLine.end());
    p.commandLine.push_back(L'\0');
    p.startTicks = GetTickCount64();
    prepared = &p;
    SetUnhandledExceptionFilter(onUnhandledException);
    std::signal(SIGABRT, onAbort);
}
