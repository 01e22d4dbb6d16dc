/*
 * Sets up a datagram socket in a folder made for it and turns each datagram into a Message. The
 * constructor either ends with a bound socket that reports its senders, or removes what it made
 * and throws. receive() never waits: the caller takes messages until it gets none. Who sent a
 * message comes from the kernel's credentials, not from the text.
 */
#include "app/kiosk/NotifyListener.h"

#include "core/StationError.h"

#include <QByteArray>
#include <QList>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what, int error)
{
    throw StationError(QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromLocal8Bit(std::strerror(error))));
}

// The login session's runtime folder (readable by its account only, emptied at log-out), or
// the temporary folder where there is none.
std::string runtimeFolder()
{
    // Only an absolute path is taken; an unset, empty or relative value falls through to the next
    // choice.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
        if (const char* value = std::getenv(name); value && value[0] == '/')
            return value;
    return "/tmp";
}

} // namespace

NotifyListener::NotifyListener()
{
    std::string pattern = runtimeFolder() + "/nembrinscale-kiosk.XXXXXX";
    // mkdtemp makes the folder with mode 0700 and writes the real name over the X's in place.
    if (!mkdtemp(pattern.data()))
        fail("cannot make the folder of the notification socket", errno);
    folder_ = pattern;
    path_ = folder_ + "/notify";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, since the closing zero needs a byte: with Linux's 108 bytes,
    // 107 characters are the longest path. The destructor does not run when the constructor
    // throws, so the folder is removed here.
    if (path_.size() >= sizeof address.sun_path) {
        rmdir(folder_.c_str());
        throw StationError(QStringLiteral("the notification socket's path is too long: %1").arg(QString::fromStdString(path_)));
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        // Kept before release(), whose system calls may overwrite errno.
        const int error = errno;
        release();
        fail("cannot open the notification socket", error);
    }
}

NotifyListener::~NotifyListener()
{
    release();
}

void NotifyListener::release() noexcept
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    // The socket's file goes first, because rmdir removes only an empty folder.
    unlink(path_.c_str());
    rmdir(folder_.c_str());
}

std::optional<NotifyListener::Message> NotifyListener::receive()
{
    for (;;) {
        char text[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec part{text, sizeof text - 1};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t length = recvmsg(fd_, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        // An empty queue ends here as EAGAIN, and other errors also give none.
        if (length < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        const ucred* sender = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        // A dropped message does not end the call; the loop goes on to the next one waiting. A
        // datagram over 4095 bytes arrives cut and is dropped whole, so half a line is never read.
        if (!sender || sender->uid != getuid() || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
            continue;

        Message message;
        message.sender = sender->pid;
        // "READY=1\nMAINPID=412" sets ready and mainPid 412; "MAINPID=0" or "MAINPID=x" leaves
        // mainPid at 0, and other lines are ignored.
        for (const QByteArray& line : QByteArray(text, length).split('\n')) {
            if (line == "READY=1")
                message.ready = true;
            else if (line == "STOPPING=1")
                message.stopping = true;
            else if (line.startsWith("MAINPID=")) {
                bool number = false;
                const long pid = line.mid(8).toLong(&number);
                if (number && pid > 0)
                    message.mainPid = pid_t(pid);
            }
        }
        return message;
    }
}
