#pragma once

// Where a fleet's tools look for what went wrong on a station, beside the bug-report file: on
// Linux the systemd journal, one structured entry per report under the station's own identifier
// (SYSLOG_IDENTIFIER=NembrinScale, whichever process started it); on Windows the Application event
// log, from the event source the installer registers.
//
// The journal entry's fields: MESSAGE ("NembrinScale: <type>: <message>"), MESSAGE_ID (one fixed
// id for errors, one for crashes: kErrorMessageId, kCrashMessageId), PRIORITY (3 for an error,
// 2 for a crash), SYSLOG_IDENTIFIER, NEMBRIN_ERROR_TYPE, NEMBRIN_ERROR_MESSAGE,
// NEMBRIN_ERROR_DETAIL (what the report adds, such as a database call's step and diagnostic
// records; left out when empty), NEMBRIN_REPORT (the report's path) and NEMBRIN_VERSION.
namespace systemLog {

enum class Kind { Error, Crash };

inline constexpr const char* kErrorMessageId = "54acb9498929493aba6ad8a19ab12abd";
inline constexpr const char* kCrashMessageId = "3d75ae4bb0654fe7bd6d382aebed0310";

// Made ready once at start-up (Windows opens its event source), so that a crash handler can log.
void prepare() noexcept;

// One informational entry for each start-up that reached the logo, with what each step took:
// MESSAGE ("NembrinScale: started up in <total> ms: connect …, query …, decode …, logo <bytes>
// bytes <format>"), MESSAGE_ID kStartUpMessageId, PRIORITY 6, SYSLOG_IDENTIFIER,
// NEMBRIN_CONNECT_MS, NEMBRIN_QUERY_MS, NEMBRIN_DECODE_MS, NEMBRIN_STARTUP_MS, NEMBRIN_LOGO_BYTES
// (-1 for no picture), NEMBRIN_LOGO_FORMAT and NEMBRIN_VERSION. On Windows an information event.
inline constexpr const char* kStartUpMessageId = "a3f1c7e2b9d04e6f8c5b2a7d9e1f3c46";
void startUp(long long connectMs, long long queryMs, long long decodeMs, long long totalMs, long long logoBytes,
             const char* logoFormat) noexcept;

// One entry for one bug report. Allocates nothing and takes no lock: crash handlers call it. An
// entry that cannot be made (no journal, no event source) is left out without a word: the report
// file stays the record.
void bugReport(Kind kind, const char* errorType, const char* message, const char* detail,
               const char* reportPath) noexcept;

} // namespace systemLog
