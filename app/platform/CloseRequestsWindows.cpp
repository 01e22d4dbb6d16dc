#include "app/platform/CloseRequests.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

namespace {

// One event for the machine: a station in any session waits for it.
constexpr wchar_t kEventName[] = L"Global\\NembrinScale-close-request";
// Administrators and the system may do anything with it; every signed-in user may wait for it.
constexpr wchar_t kEventAccess[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100000;;;AU)";

// Owns a handle; closes it.
struct Handle {
    HANDLE h = nullptr;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle()
    {
        if (h)
            CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

HANDLE createEvent(DWORD access)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kEventAccess, SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE event = CreateEventExW(&attributes, kEventName, CREATE_EVENT_MANUAL_RESET, access);
    LocalFree(descriptor);
    return event;
}

// The other running stations: processes of this executable's name (the decoding process has
// its own name).
std::vector<DWORD> otherStations()
{
    std::vector<DWORD> found;
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.h == INVALID_HANDLE_VALUE) {
        snapshot.h = nullptr;
        return found;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (bool more = Process32FirstW(snapshot.h, &entry); more; more = Process32NextW(snapshot.h, &entry))
        if (entry.th32ProcessID != GetCurrentProcessId() && _wcsicmp(entry.szExeFile, L"NembrinScale.exe") == 0)
            found.push_back(entry.th32ProcessID);
    return found;
}

// Restart Manager, which Windows Installer uses in every context to close the programs whose
// files an installation replaces, asks each top-level window with WM_QUERYENDSESSION and then
// WM_ENDSESSION, both carrying ENDSESSION_CLOSEAPP. The station agrees and closes as Alt+F4 does;
// a log-off or shutdown (no ENDSESSION_CLOSEAPP) is left to Qt.
class EndSessionFilter : public QAbstractNativeEventFilter {
public:
    explicit EndSessionFilter(std::function<void()> close) : close_(std::move(close)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG& msg = *static_cast<const MSG*>(message);
        if ((msg.message != WM_QUERYENDSESSION && msg.message != WM_ENDSESSION) || !(msg.lParam & ENDSESSION_CLOSEAPP))
            return false;
        // Every top-level window gets both messages; the station closes once.
        if (msg.message == WM_ENDSESSION && msg.wParam && !closing_) {
            closing_ = true;
            QMetaObject::invokeMethod(qApp, close_, Qt::QueuedConnection);
        }
        *result = msg.message == WM_QUERYENDSESSION ? TRUE : 0;
        return true;
    }

private:
    std::function<void()> close_;
    bool closing_ = false;
};

// What follows the program's name on this copy's command line (CommandLineToArgvW's rule: the
// name is quoted or ends at the first blank).
std::wstring startArguments()
{
    const wchar_t* line = GetCommandLineW();
    for (bool quoted = false; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line)
        if (*line == L'"')
            quoted = !quoted;
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

} // namespace

struct CloseRequests::Listener {
    EndSessionFilter endSession;
    Handle request{nullptr};
    Handle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread waiter;

    explicit Listener(std::function<void()> close) : endSession(std::move(close)) {}
};

CloseRequests::CloseRequests(std::function<void()> close) : listener_(std::make_unique<Listener>(close))
{
    QCoreApplication::instance()->installNativeEventFilter(&listener_->endSession);
    // After an update closed it, Restart Manager starts the new version in its place, with the
    // same arguments. Crashes and hangs are the station's own restart chain's, and the log-on
    // start brings it back after a restart of Windows.
    const std::wstring arguments = startArguments();
    RegisterApplicationRestart(arguments.empty() ? nullptr : arguments.c_str(),
                               RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);

    // Only waiting is asked for: a station must not be able to close the others.
    HANDLE event = createEvent(SYNCHRONIZE);
    if (!event)
        event = OpenEventW(SYNCHRONIZE, FALSE, kEventName);
    if (!event)
        return;
    Listener* l = listener_.get();
    l->request.h = event;
    l->waiter = std::thread([l, close = std::move(close)] {
        const HANDLE both[] = {l->request.h, l->stop.h};
        if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0)
            QMetaObject::invokeMethod(qApp, close, Qt::QueuedConnection);
    });
}

CloseRequests::~CloseRequests()
{
    QCoreApplication::instance()->removeNativeEventFilter(&listener_->endSession);
    if (!listener_->waiter.joinable())
        return;
    SetEvent(listener_->stop.h);
    listener_->waiter.join();
}

int closeRunningStations(int seconds)
{
    Handle event(createEvent(EVENT_MODIFY_STATE));
    if (!event.h) {
        std::fprintf(stderr, "NembrinScale: the running stations cannot be asked to close (error %lu); "
                             "an administrator can\n",
                     GetLastError());
        return 2;
    }
    SetEvent(event.h);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<DWORD> running = otherStations();
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        running = otherStations();
    }
    // Stations started from now on run as usual.
    ResetEvent(event.h);
    for (DWORD pid : running)
        std::fprintf(stderr, "NembrinScale: the station with process id %lu did not close within %d s\n", pid, seconds);
    return running.empty() ? 0 : 1;
}
