#include "app/platform/SystemLog.h"

#include <windows.h>

#include <cwchar>

namespace {

// Opened once at start-up: the crash filter may run where opening it could not.
HANDLE source = nullptr;

// The event ids of the message table compiled into the program (SystemLogMessages.mc).
constexpr DWORD kErrorEvent = 1;
constexpr DWORD kCrashEvent = 2;
constexpr DWORD kStartUpEvent = 3;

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

void systemLog::startUp(long long connectMs, long long queryMs, long long decodeMs, long long totalMs,
                        long long logoBytes, const char* logoFormat) noexcept
{
    if (!source)
        return;
    wchar_t connect[24], query[24], decode[24], total[24], bytes[24], format[32], version[32];
    swprintf(connect, 24, L"%lld", connectMs);
    swprintf(query, 24, L"%lld", queryMs);
    swprintf(decode, 24, L"%lld", decodeMs);
    swprintf(total, 24, L"%lld", totalMs);
    swprintf(bytes, 24, L"%lld", logoBytes);
    widen(logoFormat, format, 32);
    widen(NEMBRIN_VERSION, version, 32);
    const wchar_t* strings[] = {total, connect, query, decode, bytes, format, version};
    ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, kStartUpEvent, nullptr, 7, 0, strings, nullptr);
}
