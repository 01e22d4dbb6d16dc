#include "app/crash/FatalSignals.h"

#include "app/crash/CrashHistory.h"
#include "app/crash/CrashModules.h"
#include "app/platform/SystemLog.h"
#include "app/relaunch/Relaunch.h"
#include "core/NumberText.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <boost/stacktrace/safe_dump_to.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

// Every signal whose default ends the process with a core dump, that is, every fault: bad memory,
// an illegal or trapping instruction (ud2 and the traps the compiler inserts), arithmetic,
// abort, a forbidden system call.
struct FatalSignal {
    int number;
    const char* name;
};
constexpr FatalSignal kSignals[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"},
                                    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGSYS, "SIGSYS"}};

const char* signalName(int sig)
{
    for (const FatalSignal& s : kSignals)
        if (s.number == sig)
            return s.name;
    return "a fatal signal";
}
// The handler's own stack: a stack overflow leaves none to run on. Walking the stack, writing the
// report and forking need far less.
constexpr size_t kHandlerStackBytes = 256 * 1024;

// Prepared once at start-up; the handler only reads it, but for the crash history it adds to.
struct Prepared {
    std::string reportPath;
    std::string tempPath;
    std::string executable;
    std::unique_ptr<Relaunch> relaunch;
    // The new copy's crash history, which replaces this one's in its environment.
    char historyEntry[256] = {};
    CrashHistory history;
    std::string exhaustedMessage;
    // The report's message line, written at the crash.
    char message[96] = {};
    std::vector<char> handlerStack;
    CrashModules modules;
};
Prepared* prepared = nullptr;

// Each of these returns false when the bytes did not all reach the file.
bool put(int fd, const char* s)
{
    const size_t length = strlen(s);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, s + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool putNumber(int fd, unsigned long long v, unsigned base)
{
    char digits[24];
    formatUnsigned(digits, sizeof digits, v, base);
    return put(fd, digits);
}

// "Time: 2026-12-16 04:02:11 UTC" from the real-time clock, converted by arithmetic alone (the
// C library's conversions may take locks). Days to a civil date: Howard Hinnant's algorithm.
bool putTime(int fd)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long long seconds = ts.tv_sec;
    const long long days = seconds / 86400;
    const long long inDay = seconds % 86400;
    const long long z = days + 719468;
    const long long era = z / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);
    const auto two = [&](long long v) {
        char digits[3] = {char('0' + v / 10), char('0' + v % 10), 0};
        return put(fd, digits);
    };
    bool ok = put(fd, "Time: ") && putNumber(fd, (unsigned long long)year, 10) && put(fd, "-") && two(month)
              && put(fd, "-") && two(day) && put(fd, " ") && two(inDay / 3600) && put(fd, ":")
              && two(inDay / 60 % 60) && put(fd, ":") && two(inDay % 60) && put(fd, " UTC\n");
    return ok;
}

// Written to a temporary file and renamed over the last report only when every byte got there:
// on a full disk the last report stays rather than being replaced by a short one.
bool writeReport()
{
    const int fd = open(prepared->tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = putTime(fd);
    ok = ok && put(fd, "Error type: fatal signal\nMessage: ");
    ok = ok && put(fd, prepared->message);
    ok = ok && put(fd, "\nVersion: " NEMBRIN_VERSION "\n\nCall stack (address, module+offset):\n");
    void* frames[64];
    const size_t n = boost::stacktrace::safe_dump_to(frames, sizeof frames);
    CrashModules& modules = prepared->modules;
    const bool mapped = modules.read();
    for (size_t i = 0; i < n && i < 64; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        ok = ok && put(fd, " 0x");
        ok = ok && putNumber(fd, address, 16);
        if (const CrashModules::Module* module = mapped ? modules.find(address) : nullptr) {
            ok = ok && put(fd, " ");
            ok = ok && put(fd, module->path);
            ok = ok && put(fd, "+0x");
            ok = ok && putNumber(fd, address - module->base, 16);
        }
        ok = ok && put(fd, "\n");
    }
    ok = ok && put(fd, "\nModules (load address, path, build-id):\n");
    for (const CrashModules::Module& module : modules) {
        ok = ok && put(fd, " 0x");
        ok = ok && putNumber(fd, module.base, 16);
        ok = ok && put(fd, " ");
        ok = ok && put(fd, module.path);
        if (module.buildId[0]) {
            ok = ok && put(fd, " build-id ");
            ok = ok && put(fd, module.buildId);
        }
        ok = ok && put(fd, "\n");
    }
    ok = ok && put(fd, "\nExecutable: ");
    ok = ok && put(fd, prepared->executable.c_str());
    ok = ok && put(fd, "\nProcess id: ");
    ok = ok && putNumber(fd, unsigned(getpid()), 10);
    ok = ok && put(fd, "\n");
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(prepared->tempPath.c_str(), prepared->reportPath.c_str()) == 0)
        return true;
    unlink(prepared->tempPath.c_str());
    return false;
}

// Says on standard error, and in the report when it was saved, what the handler could not do.
void tell(const char* what, const char* detail, int error, bool inReport)
{
    const int fd = inReport ? open(prepared->reportPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
    for (int out : {fd, STDERR_FILENO}) {
        if (out < 0)
            continue;
        put(out, "NembrinScale: ");
        put(out, what);
        put(out, detail);
        if (error) {
            put(out, " (error number ");
            putNumber(out, unsigned(error), 10);
            put(out, ")");
        }
        put(out, "\n");
    }
    if (fd >= 0)
        close(fd);
}

// "the program received signal 11 (SIGSEGV)", into the prepared buffer.
void describe(int sig)
{
    char* out = prepared->message;
    const std::size_t room = sizeof prepared->message;
    std::size_t at = 0;
    const auto add = [&](const char* s) {
        for (; *s && at + 1 < room; ++s)
            out[at++] = *s;
        out[at] = 0;
    };
    char digits[24];
    formatUnsigned(digits, sizeof digits, unsigned(sig));
    add("the program received signal ");
    add(digits);
    add(" (");
    add(signalName(sig));
    add(")");
}

// The first fault of the process is the one reported.
std::atomic<bool> handling{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the crash handler's latch must be lock-free");

// Runs with every fatal signal blocked on its thread (the action's mask), so a second one there
// waits, and one this handler itself causes ends the process at once, as a blocked fault does. A
// fault on another thread meanwhile finds the latch taken and waits there for the end the first
// one brings: one report, one new copy.
void onFatalSignal(int sig)
{
    if (handling.exchange(true)) {
        for (;;)
            pause();
    }
    describe(sig);
    const bool saved = writeReport();
    if (!saved)
        tell("the bug report could not be saved to ", prepared->reportPath.c_str(), 0, false);
    systemLog::bugReport(systemLog::Kind::Crash, "fatal signal", prepared->message, "", prepared->reportPath.c_str());
    prepared->history.add(CrashHistory::now());
    if (prepared->history.exhausted()) {
        tell(prepared->exhaustedMessage.c_str(), "", 0, saved);
    } else {
        if (!prepared->history.format(prepared->historyEntry, sizeof prepared->historyEntry))
            std::strcpy(prepared->historyEntry, CrashHistory::kEmptyEntry);
        if (const int error = prepared->relaunch->start(prepared->historyEntry))
            tell("the program could not be started again: ", prepared->executable.c_str(), error, saved);
    }
    // Ends by its own signal, so that whoever waits for it knows it crashed: a shell says
    // 128 + the signal, a service manager and the system's crash collector see the signal.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    signal(sig, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

} // namespace

void installFatalSignalHandlers(const QString& reportPath, const ProcessStart& start)
{
    static Prepared p;
    QDir().mkpath(QFileInfo(reportPath).absolutePath());
    p.reportPath = QFile::encodeName(reportPath).toStdString();
    p.tempPath = p.reportPath + ".tmp";
    p.relaunch = std::make_unique<Relaunch>(start);
    p.executable = QFile::encodeName(p.relaunch->program()).toStdString();
    p.history = CrashHistory::fromEnvironment(CrashHistory::now());
    p.exhaustedMessage = "the program crashed " + std::to_string(CrashHistory::kMostCrashes) + " times within "
                         + std::to_string(CrashHistory::kWindow / CrashHistory::kSecond / 60)
                         + " minutes and is not started again";
    p.handlerStack.resize(kHandlerStackBytes);
    prepared = &p;

    // The handlers run on a stack of their own, so that a stack overflow is reported too. Only
    // this thread's: it is where handlers nest.
    stack_t handlerStack{};
    handlerStack.ss_sp = p.handlerStack.data();
    handlerStack.ss_size = p.handlerStack.size();
    sigaltstack(&handlerStack, nullptr);

    // Walk the stack once now: the first walk may allocate, which the handler must not.
    void* warm[4];
    boost::stacktrace::safe_dump_to(warm, sizeof warm);

    systemLog::prepare();

    struct sigaction sa{};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    for (const FatalSignal& s : kSignals)
        sigaddset(&sa.sa_mask, s.number);
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (const FatalSignal& s : kSignals)
        sigaction(s.number, &sa, nullptr);
    // A file-size limit must make a write fail (which is checked) instead of ending the station.
    signal(SIGXFSZ, SIG_IGN);
}

void disarmFatalSignalHandlers() noexcept
{
    for (const FatalSignal& s : kSignals)
        signal(s.number, SIG_DFL);
}

