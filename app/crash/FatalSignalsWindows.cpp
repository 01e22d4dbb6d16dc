#include "app/crash/FatalSignals.h"

#include "app/crash/CrashHistory.h"
#include "app/relaunch/Relaunch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>
#include <windows.h>
// After windows.h, which they build on.
#include <dbghelp.h>
#include <psapi.h>

namespace {

// Prepared once at start-up: the crash filter runs on a thread whose heap may be broken.
struct Prepared {
    std::wstring reportPath;
    std::wstring tempPath;
    std::wstring executable;
    std::wstring dumpPath;
    // The minidump writer's command line, filled in at the crash.
    std::vector<wchar_t> dumpCommand;
    std::unique_ptr<Relaunch> relaunch;
    // The new copy's crash history, which replaces this one's in its environment.
    char historyEntry[256] = {};
    CrashHistory history;
};
Prepared* prepared = nullptr;

// False when the bytes did not all reach the file.
bool put(HANDLE h, const char* s)
{
    const DWORD length = DWORD(std::strlen(s));
    DWORD written = 0;
    return WriteFile(h, s, length, &written, nullptr) && written == length;
}

// The module's file name in the ANSI code page, for the report; empty when it has none.
void moduleName(HMODULE module, char* out, DWORD size)
{
    out[0] = 0;
    wchar_t path[MAX_PATH] = {};
    if (!GetModuleFileNameW(module, path, MAX_PATH))
        return;
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c; ++c)
        if (*c == L'\\')
            name = c + 1;
    WideCharToMultiByte(CP_ACP, 0, name, -1, out, int(size), nullptr, nullptr);
}

// Each frame as module + offset from the module's start (its RVA), which resolves against the
// same build's symbols wherever Windows loaded it; then the modules with their load addresses.
bool writeStack(HANDLE h)
{
    char line[MAX_PATH + 64];
    char name[MAX_PATH];
    bool ok = put(h, "Call stack (address, module+offset):\n");
    void* frames[64];
    const USHORT n = CaptureStackBackTrace(0, 64, frames, nullptr);
    for (USHORT i = 0; ok && i < n; ++i) {
        HMODULE module = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(frames[i]), &module)) {
            moduleName(module, name, sizeof name);
            std::snprintf(line, sizeof line, " 0x%p %s+0x%llx\n", frames[i], name,
                          (unsigned long long)(reinterpret_cast<quintptr>(frames[i]) - reinterpret_cast<quintptr>(module)));
        } else {
            std::snprintf(line, sizeof line, " 0x%p\n", frames[i]);
        }
        ok = put(h, line);
    }
    ok = ok && put(h, "\nModules (load address, name):\n");
    HMODULE modules[512];
    DWORD bytes = 0;
    if (ok && EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) {
        for (DWORD i = 0; ok && i < bytes / sizeof(HMODULE) && i < 512; ++i) {
            moduleName(modules[i], name, sizeof name);
            std::snprintf(line, sizeof line, " 0x%p %s\n", static_cast<void*>(modules[i]), name);
            ok = put(h, line);
        }
    }
    return ok;
}

// Written to a temporary file and moved over the last report only when every byte got there: on
// a full disk the last report stays rather than being replaced by a short one.
bool writeReport(DWORD code)
{
    const HANDLE h = CreateFileW(prepared->tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char line[96];
    std::snprintf(line, sizeof line, "Error type: fatal exception\nMessage: exception 0x%08lX\n\n", code);
    bool ok = put(h, line);
    ok = ok && writeStack(h);
    std::snprintf(line, sizeof line, "\nProcess id: %lu\n", GetCurrentProcessId());
    ok = ok && put(h, line);
    ok = FlushFileBuffers(h) && ok;
    ok = CloseHandle(h) && ok;
    if (ok && MoveFileExW(prepared->tempPath.c_str(), prepared->reportPath.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    DeleteFileW(prepared->tempPath.c_str());
    return false;
}

void tell(const char* what)
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE) {
        put(err, "NembrinScale: ");
        put(err, what);
        put(err, "\r\n");
    }
}

// The minidump, written by a second copy of the program while this one waits, frozen; a writer
// that takes too long is left to finish on its own.
void writeMinidump(EXCEPTION_POINTERS* info)
{
    constexpr DWORD kMostWaitMs = 20000;
    std::swprintf(prepared->dumpCommand.data(), prepared->dumpCommand.size(),
                  L"\"%ls\" --write-minidump %lu %lu %llu \"%ls\"", prepared->executable.c_str(),
                  GetCurrentProcessId(), GetCurrentThreadId(),
                  (unsigned long long)reinterpret_cast<quintptr>(info), prepared->dumpPath.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, prepared->dumpCommand.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return;
    WaitForSingleObject(pi.hProcess, kMostWaitMs);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

[[noreturn]] void crashed(DWORD code, EXCEPTION_POINTERS* info)
{
    if (!writeReport(code))
        tell("the bug report could not be saved");
    writeMinidump(info);
    prepared->history.add(CrashHistory::now());
    if (prepared->history.exhausted()) {
        tell("the program crashed too often in a row and is not started again");
    } else {
        if (!prepared->history.format(prepared->historyEntry, sizeof prepared->historyEntry))
            std::strcpy(prepared->historyEntry, CrashHistory::kEmptyEntry);
        if (prepared->relaunch->start(prepared->historyEntry) != 0)
            tell("the program could not be started again");
    }
    TerminateProcess(GetCurrentProcess(), code ? UINT(code) : 3);
    for (;;) {
    }
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info)
{
    crashed(info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0, info);
}

void onAbort(int)
{
    crashed(0, nullptr);
}

} // namespace

void installFatalSignalHandlers(const QString& reportPath, const ProcessStart& start)
{
    static Prepared p;
    QDir().mkpath(QFileInfo(reportPath).absolutePath());
    p.reportPath = QDir::toNativeSeparators(reportPath).toStdWString();
    p.tempPath = p.reportPath + L".tmp";
    p.relaunch = std::make_unique<Relaunch>(start);
    p.executable = QDir::toNativeSeparators(p.relaunch->program()).toStdWString();
    // NembrinScale.el → NembrinScale.dmp
    p.dumpPath = p.reportPath.substr(0, p.reportPath.rfind(L'.')) + L".dmp";
    p.dumpCommand.resize(p.executable.size() + p.dumpPath.size() + 128);
    p.history = CrashHistory::fromEnvironment(CrashHistory::now());
    prepared = &p;
    SetUnhandledExceptionFilter(onUnhandledException);
    std::signal(SIGABRT, onAbort);
}
