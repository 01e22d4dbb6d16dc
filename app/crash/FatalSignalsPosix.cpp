#include "app/crash/FatalSignals.h"

#include "app/crash/CrashHistory.h"
#include "app/crash/CrashModules.h"
#include "app/relaunch/Relaunch.h"
#include "core/NumberText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <boost/stacktrace/safe_dump_to.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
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

// Written to a temporary file and renamed over the last report only when every byte got there:
// on a full disk the last report stays rather than being replaced by a short one.
bool writeReport(int sig)
{
    const int fd = open(prepared->tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = put(fd, "Error type: fatal signal\nMessage: the program received signal ");
    ok = ok && putNumber(fd, unsigned(sig), 10);
    ok = ok && put(fd, sig == SIGSEGV ? " (SIGSEGV)" : sig == SIGABRT ? " (SIGABRT)" : sig == SIGBUS ? " (SIGBUS)" : " (SIGFPE)");
    ok = ok && put(fd, "\n\nCall stack (address, module+offset):\n");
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

void onFatalSignal(int sig)
{
    const bool saved = writeReport(sig);
    if (!saved)
        tell("the bug report could not be saved to ", prepared->reportPath.c_str(), 0, false);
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
                         + std::to_string(CrashHistory::kWindowSeconds / 60) + " minutes and is not started again";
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

    struct sigaction sa{};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int sig : kSignals)
        sigaction(sig, &sa, nullptr);
    // A file-size limit must make a write fail (which is checked) instead of ending the station.
    signal(SIGXFSZ, SIG_IGN);
}

