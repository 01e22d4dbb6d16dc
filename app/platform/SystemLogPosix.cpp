/*
 * Writes entries to the systemd journal by speaking its socket protocol directly. Both kinds of
 * entry take the same path: each field is appended to an Entry on the stack, and send() passes the
 * finished buffer on as one datagram over a socket opened for that call. No state is kept between
 * entries, and failures are not reported to the caller.
 */
#include "app/platform/SystemLog.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The journal's native protocol: one datagram an entry, to the socket journald listens on.
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
// An entry stays well inside what a datagram may carry; a longer message is cut.
constexpr std::size_t kMostEntryBytes = 16 * 1024;
constexpr std::size_t kMostValueBytes = 4 * 1024;

// Builds one entry in a fixed buffer, without the heap, so that a crash handler can use it. Fields
// are sent in the order they were added.
class Entry {
public:
    // KEY=value and a line end; a value holding a line end goes as KEY, a line end, its length
    // (64 bits, little-endian), the bytes and a line end.
    void field(const char* key, std::initializer_list<const char*> parts)
    {
        // The parts are joined into one value without being copied together first, so their total
        // length and any line end must be known before the header is written.
        std::size_t length = 0;
        bool multiLine = false;
        for (const char* p : parts) {
            length += std::strlen(p);
            multiLine = multiLine || std::strchr(p, '\n');
        }
        // Cut before the header is written, because the length given there must match the bytes
        // that follow.
        length = length < kMostValueBytes ? length : kMostValueBytes;
        append(key, std::strlen(key));
        if (multiLine) {
            append("\n", 1);
            unsigned char size[8];
            // Shifting gives the low byte first on any processor: a length of 300 becomes 44, 1
            // and six zeros.
            for (int i = 0; i < 8; ++i)
                size[i] = static_cast<unsigned char>(std::uint64_t(length) >> (8 * i));
            append(reinterpret_cast<const char*>(size), 8);
        } else {
            append("=", 1);
        }
        // The limit is for the whole value, not for each part: parts of 3000 and 2000 bytes give
        // 3000 and 1096, and later parts add nothing.
        std::size_t left = length;
        for (const char* p : parts) {
            const std::size_t n = std::strlen(p) < left ? std::strlen(p) : left;
            append(p, n);
            left -= n;
        }
        append("\n", 1);
    }

    void send() const
    {
        // An entry that lacks a piece could be malformed, so it is not sent at all.
        if (!whole_)
            return;
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The array's size includes its closing zero.
        std::memcpy(address.sun_path, kJournalSocket, sizeof kJournalSocket);
        sendto(fd, bytes_, length_, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        close(fd);
    }

private:
    void append(const char* s, std::size_t n)
    {
        // A piece is copied whole or not at all. Once one did not fit, whole_ stays false, even if
        // later, smaller pieces still find room.
        if (length_ + n > sizeof bytes_) {
            whole_ = false;
            return;
        }
        std::memcpy(bytes_ + length_, s, n);
        length_ += n;
    }

    // Left uninitialised; only the first length_ bytes are ever sent.
    char bytes_[kMostEntryBytes];
    std::size_t length_ = 0;
    bool whole_ = true;
};

} // namespace

// Nothing to open ahead, as send() makes its own socket each time.
void systemLog::prepare() noexcept {}

void systemLog::bugReport(Kind kind, const char* errorType, const char* message, const char* detail,
                          const char* reportPath) noexcept
{
    // On the crash handler's stack, which has room for it; an error's comes from the event loop.
    Entry entry;
    // The four parts share one value's limit, so a long message loses its end here, while the type
    // in front of it stays.
    entry.field("MESSAGE", {"NembrinScale: ", errorType, ": ", message});
    entry.field("MESSAGE_ID", {kind == Kind::Crash ? kCrashMessageId : kErrorMessageId});
    entry.field("PRIORITY", {kind == Kind::Crash ? "2" : "3"});
    entry.field("SYSLOG_IDENTIFIER", {"NembrinScale"});
    entry.field("NEMBRIN_ERROR_TYPE", {errorType});
    entry.field("NEMBRIN_ERROR_MESSAGE", {message});
    // Reads the first character, so detail must be an empty string, not null, when there is
    // nothing to add.
    if (*detail)
        entry.field("NEMBRIN_ERROR_DETAIL", {detail});
    entry.field("NEMBRIN_REPORT", {reportPath});
    entry.field("NEMBRIN_VERSION", {NEMBRIN_VERSION});
    entry.send();
}

void systemLog::startUp(long long connectMs, long long queryMs, long long decodeMs, long long totalMs,
                        long long logoBytes, const char* logoFormat) noexcept
{
    // The longest long long, the minimum with its sign, has 20 characters; 24 bytes hold it and
    // the closing zero.
    char connect[24], query[24], decode[24], total[24], bytes[24];
    std::snprintf(connect, sizeof connect, "%lld", connectMs);
    std::snprintf(query, sizeof query, "%lld", queryMs);
    std::snprintf(decode, sizeof decode, "%lld", decodeMs);
    std::snprintf(total, sizeof total, "%lld", totalMs);
    std::snprintf(bytes, sizeof bytes, "%lld", logoBytes);
    Entry entry;
    // The numbers stand in the text for people to read and again in fields of their own below,
    // where a journal query can match them.
    entry.field("MESSAGE", {"NembrinScale: started up in ", total, " ms: connect ", connect, " ms, query ", query,
                            " ms, decode ", decode, " ms, logo ", bytes, " bytes ", logoFormat});
    entry.field("MESSAGE_ID", {kStartUpMessageId});
    entry.field("PRIORITY", {"6"});
    entry.field("SYSLOG_IDENTIFIER", {"NembrinScale"});
    entry.field("NEMBRIN_CONNECT_MS", {connect});
    entry.field("NEMBRIN_QUERY_MS", {query});
    entry.field("NEMBRIN_DECODE_MS", {decode});
    entry.field("NEMBRIN_STARTUP_MS", {total});
    entry.field("NEMBRIN_LOGO_BYTES", {bytes});
    entry.field("NEMBRIN_LOGO_FORMAT", {logoFormat});
    entry.field("NEMBRIN_VERSION", {NEMBRIN_VERSION});
    entry.send();
}
