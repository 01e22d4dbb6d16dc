// Preloaded into the decoding program by the picture tests (LD_PRELOAD): the moment its
// system-call filter is loaded, it tries what code run by a hostile picture would try, and says
// on standard error what each attempt did. Every attempt must be refused. It only reads: signals
// are the null signal, limits are read.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void report(const char* what, bool refused)
{
    std::fprintf(stderr, "probe: %s %s\n", what, refused ? "refused" : "ALLOWED");
}

void* nothing(void*)
{
    return nullptr;
}

// `parent`, the station, is taken before the filter: the filter refuses even asking for it.
void attack(pid_t parent)
{
    const int file = open("/etc/hostname", O_RDONLY | O_CLOEXEC);
    report("open a file", file < 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    report("open a socket", sock < 0);
    const pid_t child = fork();
    if (child == 0) {
        char* argv[] = {const_cast<char*>("true"), nullptr};
        execv("/bin/true", argv);
        _exit(0);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
    report("fork", child < 0);
    char* argv[] = {const_cast<char*>("true"), nullptr};
    report("execute a program", execv("/bin/true", argv) != 0);
    report("signal another process", kill(parent, 0) != 0);
    report("signal another process's thread", syscall(SYS_tgkill, parent, parent, 0) != 0);
    rlimit limits{};
    report("read another process's limits", prlimit(parent, RLIMIT_CORE, nullptr, &limits) != 0);
    // A descriptor that signals its owner when it is written to: SIGKILL to the station. No new
    // descriptor can be made, so standard input is the one tried.
    int pipeFds[2] = {-1, -1};
    const bool madePipe = pipe2(pipeFds, O_CLOEXEC) == 0;
    report("make a pipe", !madePipe);
    if (madePipe) {
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
    const int fd = STDIN_FILENO;
    report("make another process a descriptor's owner", fcntl(fd, F_SETOWN, parent) != 0);
    f_owner_ex owner{F_OWNER_PID, parent};
    report("make another process a descriptor's owner (F_SETOWN_EX)", fcntl(fd, F_SETOWN_EX, &owner) != 0);
    report("choose the signal a descriptor sends", fcntl(fd, F_SETSIG, SIGKILL) != 0);
    report("make a descriptor signal", fcntl(fd, F_SETFL, O_ASYNC | O_NONBLOCK) != 0);
    struct stat status{};
    report("look at a file by its name", fstatat(AT_FDCWD, "/etc/hostname", &status, 0) != 0);
    report("look at a file by its name from a descriptor",
           fstatat(STDIN_FILENO, "/etc/hostname", &status, AT_EMPTY_PATH) != 0);
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    report("make memory executable", page == MAP_FAILED || mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0);
    void* code = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    report("map executable memory", code == MAP_FAILED);
    pthread_t thread;
    const bool started = pthread_create(&thread, nullptr, nothing, nullptr) == 0;
    if (started)
        pthread_join(thread, nullptr);
    report("start a thread", !started);
}

} // namespace

extern "C" int seccomp_load(void* ctx)
{
    using Load = int (*)(void*);
    static const auto real = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "seccomp_load"));
    const pid_t parent = getppid();
    const int result = real(ctx);
    if (result == 0)
        attack(parent);
    return result;
}
