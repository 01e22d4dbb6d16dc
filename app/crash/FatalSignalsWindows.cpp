#include "app/crash/FatalSignals.h"

#include "app/crash/CrashHistory.h"
#include "app/platform/SystemLog.h"
#include "app/relaunch/Relaunch.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>

namespace {

// What an abort ends the process with: Windows' own code for a program that ended itself on a
// fatal error, apart from the error restart's 3.
constexpr DWORD kAbortCode = 0x40000015; // STATUS_FATAL_APP_EXIT
// The minidump writer is given this long; under load it has needed more than a minute.
constexpr DWORD kMinidumpWaitMs = 180000;
// Stack the main thread keeps back for the filter after a stack overflow.
constexpr ULONG kHandlerStackBytes = 64 * 1024;
constexpr int kMostFrames = 64;
constexpr int kMostModules = 512;

// Prepared once at start-up. The crash itself is handled on a thread of its own, started here and
// waiting: the crashed thread may have no stack left (an overflow) and its heap may be broken, so
// its filter only hands the crash over and waits. Everything the reporter writes with lives here.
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

    HANDLE crashed = nullptr;
    HANDLE reporter = nullptr;
    // Set by the first crashing thread alone; a second one waits for the end.
    volatile LONG claimed = 0;
    DWORD code = 0;
    DWORD threadId = 0;
    EXCEPTION_POINTERS* info = nullptr;
    // An abort has no exception context: its thread records its own stack before handing over.
    void* abortFrames[kMostFrames] = {};
    USHORT abortFrameCount = 0;

    // The reporter's working space.
    CONTEXT unwind{};
    void* frames[kMostFrames] = {};
    HMODULE modules[kMostModules] = {};
    char message[128] = {};
    char line[2 * MAX_PATH + 128] = {};
    wchar_t path[MAX_PATH] = {};
    char name[3 * MAX_PATH] = {};
    std::vector<char> versionInfo;
};
Prepared* prepared = nullptr;

// False when the bytes did not all reach the file.
bool put(HANDLE h, const char* s)
{
    const DWORD length = DWORD(std::strlen(s));
    DWORD written = 0;
    return WriteFile(h, s, length, &written, nullptr) && written == length;
}

// The module's file path in UTF-8, for the report; empty when it has none.
void modulePath(HMODULE module, char* out, int size)
{
    out[0] = 0;
    const DWORD n = GetModuleFileNameW(module, prepared->path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    WideCharToMultiByte(CP_UTF8, 0, prepared->path, -1, out, size, nullptr, nullptr);
}

const char* baseName(const char* path)
{
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '\\')
            name = c + 1;
    return name;
}

// " version a.b.c.d" of a module's file, from its version resource; empty when it has none.
void fileVersion(char* out, std::size_t size)
{
    out[0] = 0;
    DWORD ignored = 0;
    const DWORD need = GetFileVersionInfoSizeW(prepared->path, &ignored);
    if (need == 0 || need > prepared->versionInfo.size()
        || !GetFileVersionInfoW(prepared->path, 0, need, prepared->versionInfo.data()))
        return;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(prepared->versionInfo.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
        std::snprintf(out, size, " version %u.%u.%u.%u", unsigned(HIWORD(fixed->dwFileVersionMS)),
                      unsigned(LOWORD(fixed->dwFileVersionMS)), unsigned(HIWORD(fixed->dwFileVersionLS)),
                      unsigned(LOWORD(fixed->dwFileVersionLS)));
}

// The crashed thread's stack, from the exception's context, read by this thread while that one
// waits: x64 unwinding by the modules' own unwind data, which MinGW writes for every function.
int unwindCrashedStack()
{
    if (!prepared->info || !prepared->info->ContextRecord) {
        for (USHORT i = 0; i < prepared->abortFrameCount; ++i)
            prepared->frames[i] = prepared->abortFrames[i];
        return prepared->abortFrameCount;
    }
    CONTEXT& context = prepared->unwind;
    context = *prepared->info->ContextRecord;
    int n = 0;
    while (n < kMostFrames && context.Rip) {
        prepared->frames[n++] = reinterpret_cast<void*>(context.Rip);
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (function) {
            void* handlerData = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                             &establisher, nullptr);
        } else {
            // A leaf function: its return address is where the stack points.
            if (IsBadReadPtr(reinterpret_cast<void*>(context.Rsp), sizeof(DWORD64)))
                break;
            context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
            context.Rsp += sizeof(DWORD64);
        }
    }
    return n;
}

// Each frame as module + offset from the module's start (its RVA), which resolves against the
// same build's symbols wherever Windows loaded it; then the modules with their load addresses
// and file versions.
bool writeStack(HANDLE h)
{
    bool ok = put(h, "Call stack (address, module+offset):\n");
    const int n = unwindCrashedStack();
    for (int i = 0; ok && i < n; ++i) {
        HMODULE module = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(prepared->frames[i]), &module)) {
            modulePath(module, prepared->name, sizeof prepared->name);
            std::snprintf(prepared->line, sizeof prepared->line, " 0x%p %s+0x%llx\n", prepared->frames[i],
                          baseName(prepared->name),
                          (unsigned long long)(reinterpret_cast<quintptr>(prepared->frames[i])
                                               - reinterpret_cast<quintptr>(module)));
        } else {
            std::snprintf(prepared->line, sizeof prepared->line, " 0x%p\n", prepared->frames[i]);
        }
        ok = put(h, prepared->line);
    }
    ok = ok && put(h, "\nModules (load address, path, file version):\n");
    DWORD bytes = 0;
    if (ok && EnumProcessModules(GetCurrentProcess(), prepared->modules, sizeof prepared->modules, &bytes)) {
        for (DWORD i = 0; ok && i < bytes / sizeof(HMODULE) && i < DWORD(kMostModules); ++i) {
            modulePath(prepared->modules[i], prepared->name, sizeof prepared->name);
            char version[64];
            fileVersion(version, sizeof version);
            std::snprintf(prepared->line, sizeof prepared->line, " 0x%p %s%s\n",
                          static_cast<void*>(prepared->modules[i]), prepared->name, version);
            ok = put(h, prepared->line);
        }
    }
    return ok;
}

// Written to a temporary file and moved over the last report only when every byte got there: on
// a full disk the last report stays rather than being replaced by a short one.
bool writeReport()
{
    const HANDLE h = CreateFileW(prepared->tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    SYSTEMTIME now{};
    GetSystemTime(&now);
    std::snprintf(prepared->line, sizeof prepared->line,
                  "Time: %04u-%02u-%02u %02u:%02u:%02u UTC\nError type: fatal exception\nMessage: %s\nVersion: "
                  "%s\n\n",
                  now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, prepared->message,
                  NEMBRIN_VERSION);
    bool ok = put(h, prepared->line);
    ok = ok && writeStack(h);
    WideCharToMultiByte(CP_UTF8, 0, prepared->executable.c_str(), -1, prepared->name, sizeof prepared->name, nullptr,
                        nullptr);
    std::snprintf(prepared->line, sizeof prepared->line, "\nExecutable: %s\nProcess id: %lu\nThread id: %lu\n",
                  prepared->name, GetCurrentProcessId(), prepared->threadId);
    ok = ok && put(h, prepared->line);
    ok = FlushFileBuffers(h) && ok;
    ok = CloseHandle(h) && ok;
    if (ok && MoveFileExW(prepared->tempPath.c_str(), prepared->reportPath.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    DeleteFileW(prepared->tempPath.c_str());
    return false;
}

// Standard error, and the report when it was saved: what the handler could not do.
void tell(const char* what, bool inReport)
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE) {
        put(err, "NembrinScale: ");
        put(err, what);
        put(err, "\r\n");
    }
    if (!inReport)
        return;
    const HANDLE h = CreateFileW(prepared->reportPath.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    put(h, what);
    put(h, "\n");
    CloseHandle(h);
}

// The minidump, written by a second copy of the program while the crashed thread waits; a writer
// that takes too long is left to finish on its own. The report says when there is none.
void writeMinidump(bool reportSaved)
{
    std::swprintf(prepared->dumpCommand.data(), prepared->dumpCommand.size(),
                  L"\"%ls\" --write-minidump %lu %lu %llu \"%ls\"", prepared->executable.c_str(),
                  GetCurrentProcessId(), prepared->threadId,
                  (unsigned long long)reinterpret_cast<quintptr>(prepared->info), prepared->dumpPath.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, prepared->dumpCommand.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::snprintf(prepared->line, sizeof prepared->line,
                      "Minidump: the writer could not be started (error %lu)", GetLastError());
        tell(prepared->line, reportSaved);
        return;
    }
    DWORD exitCode = 0;
    if (WaitForSingleObject(pi.hProcess, kMinidumpWaitMs) != WAIT_OBJECT_0)
        std::snprintf(prepared->line, sizeof prepared->line, "Minidump: not finished within %lu s; left to finish",
                      kMinidumpWaitMs / 1000);
    else if (GetExitCodeProcess(pi.hProcess, &exitCode) && exitCode != 0)
        std::snprintf(prepared->line, sizeof prepared->line, "Minidump: could not be written (writer's code %lu)",
                      exitCode);
    else
        prepared->line[0] = 0;
    if (prepared->line[0])
        tell(prepared->line, reportSaved);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

DWORD WINAPI reportCrash(void*)
{
    WaitForSingleObject(prepared->crashed, INFINITE);
    if (prepared->code == kAbortCode && !prepared->info)
        std::snprintf(prepared->message, sizeof prepared->message, "abort (0x%08lX)", prepared->code);
    else
        std::snprintf(prepared->message, sizeof prepared->message, "exception 0x%08lX%s", prepared->code,
                      prepared->code == EXCEPTION_STACK_OVERFLOW ? " (stack overflow)" : "");
    const bool saved = writeReport();
    if (!saved)
        tell("the bug report could not be saved", false);
    WideCharToMultiByte(CP_UTF8, 0, prepared->reportPath.c_str(), -1, prepared->name, sizeof prepared->name, nullptr,
                        nullptr);
    systemLog::bugReport(systemLog::Kind::Crash, "fatal exception", prepared->message, "", prepared->name);
    prepared->history.add(CrashHistory::now());
    if (prepared->history.exhausted()) {
        tell("the program crashed too often in a row and is not started again", saved);
    } else {
        if (!prepared->history.format(prepared->historyEntry, sizeof prepared->historyEntry))
            std::strcpy(prepared->historyEntry, CrashHistory::kEmptyEntry);
        if (prepared->relaunch->start(prepared->historyEntry) != 0)
            tell("the program could not be started again", saved);
    }
    // The new copy is on its way (it waits out its back-off first): the dump, which may take
    // minutes on a loaded PC, keeps nobody from the screen meanwhile.
    writeMinidump(saved);
    TerminateProcess(GetCurrentProcess(), UINT(prepared->code));
    return 0;
}

// On the crashed thread, with whatever stack it has left: hand over and wait for the end.
[[noreturn]] void crashed(DWORD code, EXCEPTION_POINTERS* info)
{
    if (InterlockedCompareExchange(&prepared->claimed, 1, 0) == 0) {
        prepared->code = code;
        prepared->info = info;
        prepared->threadId = GetCurrentThreadId();
        if (!info)
            prepared->abortFrameCount = CaptureStackBackTrace(1, kMostFrames, prepared->abortFrames, nullptr);
        SetEvent(prepared->crashed);
    }
    // The reporter ends the process; this thread must not go on meanwhile.
    WaitForSingleObject(prepared->reporter, INFINITE);
    TerminateProcess(GetCurrentProcess(), UINT(code));
    for (;;)
        Sleep(INFINITE);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info)
{
    crashed(info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : kAbortCode, info);
}

void onAbort(int)
{
    crashed(kAbortCode, nullptr);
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
    p.versionInfo.resize(64 * 1024);
    p.crashed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    p.reporter = CreateThread(nullptr, 256 * 1024, reportCrash, nullptr, 0, nullptr);
    prepared = &p;
    systemLog::prepare();
    // Room on the main thread's stack for the filter after an overflow: it hands over and waits.
    ULONG guarantee = kHandlerStackBytes;
    SetThreadStackGuarantee(&guarantee);
    SetUnhandledExceptionFilter(onUnhandledException);
    std::signal(SIGABRT, onAbort);
}

void disarmFatalSignalHandlers() noexcept
{
    SetUnhandledExceptionFilter(nullptr);
    std::signal(SIGABRT, SIG_DFL);
}
