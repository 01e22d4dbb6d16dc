#include "app/relaunch/Relaunch.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

struct Relaunch::Prepared {
    std::string executable;
    std::string directory;
    std::vector<std::string> arguments;
    std::vector<char*> argv;
    std::vector<std::string> environment;
    // Filled at each start: the environment's entries, perhaps one replaced, and the end.
    std::vector<char*> envp;
};

namespace {

// The length of an entry's name, with its '='.
std::size_t nameLength(const char* entry)
{
    std::size_t n = 0;
    while (entry[n] && entry[n] != '=')
        ++n;
    return entry[n] == '=' ? n + 1 : n;
}

} // namespace

Relaunch::Relaunch(const ProcessStart& start)
    : program_(start.executable),
      serviceManager_(start.serviceManager),
      prepared_(std::make_unique<Prepared>())
{
    Prepared& p = *prepared_;
    p.executable = QFile::encodeName(program_).toStdString();
    p.directory = QFile::encodeName(start.directory).toStdString();
    p.arguments.push_back(p.executable);
    p.arguments.insert(p.arguments.end(), start.arguments.begin(), start.arguments.end());
    for (auto& a : p.arguments)
        p.argv.push_back(a.data());
    p.argv.push_back(nullptr);
    for (char** e = environ; *e; ++e)
        p.environment.emplace_back(*e);
    p.envp.resize(p.environment.size() + 2);
}

Relaunch::~Relaunch() = default;

// _Fork, unlike fork, takes none of the C library's locks (malloc, stdio): a crash may have
// happened while this very thread held one. The child tells the parent through a close-on-exec
// pipe why it could not exec; a successful exec closes the pipe empty.
int Relaunch::start(const char* entry) noexcept
{
    Prepared& p = *prepared_;
    std::size_t at = 0;
    const std::size_t name = entry ? nameLength(entry) : 0;
    for (auto& e : p.environment)
        if (!entry || std::strncmp(e.c_str(), entry, name) != 0)
            p.envp[at++] = e.data();
    if (entry)
        p.envp[at++] = const_cast<char*>(entry);
    p.envp[at] = nullptr;

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = _Fork();
    if (child == 0) {
        close(pipeFds[0]);
        // A crash handler runs with its signal blocked and exec keeps the mask: the copy must not.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setsid();
        if (chdir(p.directory.c_str()) == 0)
            execve(p.executable.c_str(), p.argv.data(), p.envp.data());
        const int error = errno;
        if (write(pipeFds[1], &error, sizeof error) < 0)
            _exit(127);
        _exit(127);
    }
    const int forkError = errno;
    close(pipeFds[1]);
    int error = 0;
    if (child < 0) {
        error = forkError;
    } else {
        ssize_t n;
        do
            n = read(pipeFds[0], &error, sizeof error);
        while (n < 0 && errno == EINTR);
        if (n != ssize_t(sizeof error))
            error = 0;
    }
    close(pipeFds[0]);
    if (error == 0)
        serviceManager_.handOver(child);
    return error;
}
