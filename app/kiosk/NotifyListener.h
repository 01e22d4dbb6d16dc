#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

// The service manager's side of the notify protocol, for the programs the kiosk supervisor runs:
// a datagram socket in a folder of its own that only this account can enter, whose path the
// children find in $NOTIFY_SOCKET. The station's copies say through it when the screen is up,
// which copy carries on after a restart, and when the station ends on purpose.
class NotifyListener {
public:
    struct Message {
        bool ready = false;
        bool stopping = false;
        // MAINPID=, or 0 when the message names none.
        pid_t mainPid = 0;
        // The process that sent it, as the kernel tells.
        pid_t sender = 0;
    };

    NotifyListener();
    ~NotifyListener();
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    int fd() const { return fd_; }
    // The value for $NOTIFY_SOCKET.
    const std::string& path() const { return path_; }

    // The next waiting message, or none when none waits. A message from another account is
    // dropped: only this account's processes can reach the folder, root aside.
    std::optional<Message> receive();

private:
    void release() noexcept;

    std::string folder_;
    std::string path_;
    int fd_ = -1;
};
