#include "app/platform/CloseRequests.h"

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

} // namespace

struct CloseRequests::Listener {
    Handle request;
    Handle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread waiter;

    explicit Listener(HANDLE event) : request(event) {}
};

CloseRequests::CloseRequests(std::function<void()> close)
{
    // Only waiting is asked for: a station must not be able to close the others.
    HANDLE event = createEvent(SYNCHRONIZE);
    if (!event)
        event = OpenEventW(SYNCHRONIZE, FALSE, kEventName);
    if (!event)
        return;
    listener_ = std::make_unique<Listener>(event);
    Listener* l = listener_.get();
    l->waiter = std::thread([l, close = std::move(close)] {
        const HANDLE both[] = {l->request.h, l->stop.h};
        if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0)
            QMetaObject::invokeMethod(qApp, close, Qt::QueuedConnection);
    });
}

CloseRequests::~CloseRequests()
{
    if (!listener_)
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
