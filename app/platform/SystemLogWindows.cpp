#include "app/platform/SystemLog.h"

#include <windows.h>

namespace {

// Opened once at start-up: the crash filter may run where opening it could not.
HANDLE source = nullptr;

// The event ids of the message table compiled into the program (SystemLogMessages.mc).
constexpr DWORD kErrorEvent = 1;
constexpr DWORD kCrashEvent = 2;

// UTF-8 as UTF-16, cut to the room (the report file carries the whole text).
void widen(const char* in, wchar_t* out, int room)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, in, -1, out, room);
    out[n > 0 ? n - 1 : 0] = 0;
    out[room - 1] = 0;
}

} // namespace

void systemLog::prepare() noexcept
{
    if (!source)
        source = RegisterEventSourceW(nullptr, L"NembrinScale");
}

void systemLog::bugReport(Kind kind, const char* errorType, const char* message, const char* detail,
                          const char* reportPath) noexcept
{
    if (!source)
        return;
    static wchar_t type[128], text[2048], path[1024], version[32], more[4096];
    widen(errorType, type, 128);
    widen(message, text, 2048);
    widen(reportPath, path, 1024);
    widen(NEMBRIN_VERSION, version, 32);
    widen(detail, more, 4096);
    const wchar_t* strings[] = {type, text, path, version, more};
    ReportEventW(source, kind == Kind::Crash ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE, 0,
                 kind == Kind::Crash ? kCrashEvent : kErrorEvent, nullptr, 5, 0, strings, nullptr);
}
