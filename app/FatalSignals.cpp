/*
 * Writes a bug report when the process crashes and starts a new copy of the program if this one
 * ran long enough. installFatalSignalHandlers fills one static Prepared with paths, arguments and
 * the start time, publishes it through the prepared pointer and registers the handlers last, since
 * they read that pointer without a null check. At a crash the report is written to a temporary
 * file and renamed, then the uptime decides on the restart, then the process ends. The Unix and
 * Windows branches follow the same sequence with their own system calls.
 */
#include "app/FatalSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <boost/stacktrace/safe_dump_to.hpp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMinUptimeForRestartSeconds = 10;
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

// Prepared once at start-up and only read by the handler.
struct Prepared {
    std::string reportPath;
    std::string tempPath;
    std::string executable;
    std::string startDir;
    std::vector<std::string> args;
    std::vector<char*> argv;
    time_t startSeconds = 0;
};
Prepared* prepared = nullptr;

// Whole seconds with the fraction dropped, so a difference of 10 stands for more than 9 and less
// than 11 real seconds.
time_t monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

void put(int fd, const char* s)
{
    if (write(fd, s, strlen(s)) < 0)
        return;
}

// Builds the digits from the end of buf backwards, without the stdio formatting calls, which are
// not async-signal-safe: 26 in base 16 stores 'a', then '1', giving "1a". The do loop makes 0
// print as "0". A 64-bit value needs at most 20 decimal digits, well within the buffer.
void putNumber(int fd, unsigned long long v, int base)
{
    char buf[32];
    int i = sizeof buf;
    buf[--i] = 0;
    do {
        buf[--i] = "0123456789abcdef"[v % unsigned(base)];
        v /= unsigned(base);
    } while (v && i > 0);
    put(fd, buf + i);
}

void writeReport(int sig)
{
    const int fd = open(prepared->tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    put(fd, "Error type: fatal signal\nMessage: the program received signal ");
    putNumber(fd, unsigned(sig), 10);
    put(fd, sig == SIGSEGV ? " (SIGSEGV)" : sig == SIGABRT ? " (SIGABRT)" : sig == SIGBUS ? " (SIGBUS)" : " (SIGFPE)");
    put(fd, "\n\nCall stack (raw addresses):\n");
    void* frames[64];
    const size_t n = boost::stacktrace::safe_dump_to(frames, sizeof frames);
    for (size_t i = 0; i < n && i < 64; ++i) {
        put(fd, " 0x");
        putNumber(fd, reinterpret_cast<unsigned long long>(frames[i]), 16);
        put(fd, "\n");
    }
    put(fd, "\nExecutable: ");
    put(fd, prepared->executable.c_str());
    put(fd, "\nProcess id: ");
    putNumber(fd, unsigned(getpid()), 10);
    put(fd, "\n");
    // The data is flushed to disk before the rename puts it under the final name; until then an
    // earlier report stays in place.
    fsync(fd);
    close(fd);
    rename(prepared->tempPath.c_str(), prepared->reportPath.c_str());
}

void startCopy()
{
    const pid_t child = fork();
    // The parent, and a process whose fork failed (-1), returns to onFatalSignal and exits there.
    if (child != 0)
        return;
    // The handler runs with the signal blocked and exec keeps the mask: the copy must not.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    if (chdir(prepared->startDir.c_str()) != 0)
        _exit(127);
    execv(prepared->executable.c_str(), prepared->argv.data());
    // execv returns only on failure; _exit then ends the child without running the exit handlers
    // inherited from the crashed process.
    _exit(127);
}

void onFatalSignal(int sig)
{
    writeReport(sig);
    if (monotonicSeconds() - prepared->startSeconds >= kMinUptimeForRestartSeconds)
        startCopy();
    // The shell's convention for death by a signal: SIGABRT, 6, gives 134.
    _exit(128 + sig);
}

} // namespace

void installFatalSignalHandlers(const QString& reportPath, const QString& startDir)
{
    static Prepared p;
    QDir().mkpath(QFileInfo(reportPath).absolutePath());
    p.reportPath = QFile::encodeName(reportPath).toStdString();
    p.tempPath = p.reportPath + ".tmp";
    p.executable = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    p.startDir = QFile::encodeName(startDir).toStdString();
    for (const QString& a : QCoreApplication::arguments())
        p.args.push_back(a.toLocal8Bit().toStdString());
    p.args[0] = p.executable;
    // The pointers are taken after args is complete, because a later push_back could move the
    // strings and leave argv dangling. execv needs the closing nullptr.
    for (auto& a : p.args)
        p.argv.push_back(a.data());
    p.argv.push_back(nullptr);
    p.startSeconds = monotonicSeconds();
    prepared = &p;

    // Walk the stack once now: the first walk may allocate, which the handler must not.
    void* warm[4];
    boost::stacktrace::safe_dump_to(warm, sizeof warm);

    struct sigaction sa{};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    // The default action returns on entry to the handler, so a second signal of the same kind does
    // not run it again.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : kSignals)
        sigaction(sig, &sa, nullptr);
}

#elif defined(Q_OS_WIN)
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
    // A writable, zero-terminated buffer, because CreateProcessW may modify the command line it is
    // given.
    std::vector<wchar_t> commandLine;
    ULONGLONG startTicks = 0;
};
Prepared* prepared = nullptr;

void put(HANDLE h, const char* s)
{
    DWORD written = 0;
    WriteFile(h, s, DWORD(std::strlen(s)), &written, nullptr);
}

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
        if (CreateProcessW(nullptr, prepared->commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           prepared->startDir.c_str(), &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    // A code of 0 would look like success, so an abort, which passes 0, ends with 3.
    TerminateProcess(GetCurrentProcess(), code ? UINT(code) : 3);
    // TerminateProcess is not declared as non-returning; the loop keeps the [[noreturn]] promise.
    for (;;) {
    }
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info)
{
    crashed(info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0);
}

void onAbort(int)
{
    crashed(0);
}

} // namespace

void installFatalSignalHandlers(const QString& reportPath, const QString& startDir)
{
    static Prepared p;
    QDir().mkpath(QFileInfo(reportPath).absolutePath());
    p.reportPath = QDir::toNativeSeparators(reportPath).toStdWString();
    p.tempPath = p.reportPath + L".tmp";
    p.startDir = QDir::toNativeSeparators(startDir).toStdWString();
    const std::wstring commandLine = GetCommandLineW();
    p.commandLine.assign(commandLine.begin(), commandLine.end());
    p.commandLine.push_back(L'\0');
    p.startTicks = GetTickCount64();
    prepared = &p;
    SetUnhandledExceptionFilter(onUnhandledException);
    std::signal(SIGABRT, onAbort);
}

#endif
