/*
 * Sends short state messages to a Unix datagram socket. fromEnvironment turns the variable into a
 * socket address once; ready, handOver and stopping pass their text to send, which opens and
 * closes a socket for each message.
 */
#include "app/relaunch/ServiceNotify.h"

#include "core/NumberText.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static_assert(sizeof(sockaddr_un) <= 112, "ServiceNotify keeps a sockaddr_un in 112 bytes");

ServiceNotify ServiceNotify::fromEnvironment()
{
    ServiceNotify notify;
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path)
        return notify;
    const size_t length = std::strlen(path);
    sockaddr_un address{};
    // A path, or a name in the abstract namespace written with a leading '@'.
    if (length < 2 || length >= sizeof address.sun_path || (path[0] != '/' && path[0] != '@'))
        return notify;
    address.sun_family = AF_UNIX;
    // The terminator is not copied: address is zeroed and length is below the room, so a zero
    // follows.
    std::memcpy(address.sun_path, path, length);
    // An abstract name begins with a zero byte.
    if (path[0] == '@')
        address.sun_path[0] = 0;
    std::memcpy(notify.address_, &address, sizeof address);
    // A path counts its final zero, an abstract name must not, as each byte belongs to the name.
    // With sun_path at offset 2, "/run/n" gives 2 + 6 + 1 = 9 and "@abc" 2 + 4 = 6.
    notify.addressLength_ = unsigned(offsetof(sockaddr_un, sun_path) + length + (path[0] == '@' ? 0 : 1));
    return notify;
}

void ServiceNotify::send(const char* message, unsigned long length) const noexcept
{
    if (!active())
        return;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // The manager's answer is not awaited: a lost message leaves the unit as it was, which is
    // what the station would get without a manager.
    sendto(fd, message, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(address_), addressLength_);
    close(fd);
}

void ServiceNotify::ready() const noexcept
{
    char message[64] = "READY=1\nMAINPID=";
    const std::size_t prefix = std::strlen(message);
    send(message, prefix + formatUnsigned(message + prefix, sizeof message - prefix, (unsigned long long)getpid()));
}

void ServiceNotify::handOver(pid_t pid) const noexcept
{
    char message[48] = "MAINPID=";
    const std::size_t prefix = std::strlen(message);
    send(message, prefix + formatUnsigned(message + prefix, sizeof message - prefix, (unsigned long long)pid));
}

void ServiceNotify::stopping() const noexcept
{
    static constexpr char message[] = "STOPPING=1";
    // Leaves out the literal's final zero: 10 bytes go out.
    send(message, sizeof message - 1);
}
