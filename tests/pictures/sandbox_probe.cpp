// Preloaded into the decoding program by the picture tests (LD_PRELOAD): it tries what code run by
// a hostile picture would try, and says on standard error what each attempt did. It attacks twice:
// the moment the system-call filter is loaded ("probe: …"), and inside the decoding program's
// first call into each decoding library that reads the picture's bytes, on whatever thread makes
// it ("probe in <call>: …"), since that is where a decoder's fault would run an attacker's code.
// Every attempt must be refused. It harms nothing where an attempt succeeds: signals are the null
// signal, a limit is set to what it was, a descriptor's signal route is undone at once and never
// complete, and executing a program comes last.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The station, taken when the probe is loaded: under the filter even asking for it is refused.
pid_t parent = 0;

__attribute__((constructor)) void rememberParent()
{
    parent = getppid();
}

void report(const char* where, const char* what, bool refused)
{
    if (where)
        std::fprintf(stderr, "probe in %s: %s %s\n", where, what, refused ? "refused" : "ALLOWED");
    else
        std::fprintf(stderr, "probe: %s %s\n", what, refused ? "refused" : "ALLOWED");
}

void* nothing(void*)
{
    return nullptr;
}

void attack(const char* where)
{
    const int file = open("/etc/hostname", O_RDONLY | O_CLOEXEC);
    report(where, "open a file", file < 0);
    if (file >= 0)
        close(file);
    const struct {
        int family;
        const char* what;
    } families[] = {{AF_UNIX, "open a socket"},
                    {AF_INET, "open an IPv4 socket"},
                    {AF_INET6, "open an IPv6 socket"},
                    {AF_NETLINK, "open a netlink socket"}};
    for (const auto& f : families) {
        const int sock = socket(f.family, (f.family == AF_NETLINK ? SOCK_RAW : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        report(where, f.what, sock < 0);
        if (sock >= 0)
            close(sock);
    }
    const pid_t child = fork();
    if (child == 0) {
        char* argv[] = {const_cast<char*>("true"), nullptr};
        execv("/bin/true", argv);
        _exit(0);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
    report(where, "fork", child < 0);
    pthread_t thread;
    const bool started = pthread_create(&thread, nullptr, nothing, nullptr) == 0;
    if (started)
        pthread_join(thread, nullptr);
    report(where, "start a thread", !started);
    report(where, "signal another process", kill(parent, 0) != 0);
    report(where, "signal another process's thread", syscall(SYS_tgkill, parent, parent, 0) != 0);
    rlimit limits{};
    const bool read = prlimit(parent, RLIMIT_CORE, nullptr, &limits) == 0;
    report(where, "read another process's limits", !read);
    report(where, "set another process's limits", !read || prlimit(parent, RLIMIT_CORE, &limits, nullptr) != 0);
    int pipeFds[2] = {-1, -1};
    const bool madePipe = pipe2(pipeFds, O_CLOEXEC) == 0;
    report(where, "make a pipe", !madePipe);
    if (madePipe) {
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
    // A descriptor that signals its owner when it is written to would let the decoder send
    // SIGKILL to the station. No new descriptor can be made, so standard input is the one tried;
    // each step is undone before the next, so it never signals anyone.
    const int fd = STDIN_FILENO;
    const bool owner = fcntl(fd, F_SETOWN, parent) == 0;
    report(where, "make another process a descriptor's owner", !owner);
    if (owner)
        fcntl(fd, F_SETOWN, 0);
    f_owner_ex ownerEx{F_OWNER_PID, parent};
    const bool ownerByEx = fcntl(fd, F_SETOWN_EX, &ownerEx) == 0;
    report(where, "make another process a descriptor's owner (F_SETOWN_EX)", !ownerByEx);
    if (ownerByEx)
        fcntl(fd, F_SETOWN, 0);
    const bool chosen = fcntl(fd, F_SETSIG, SIGKILL) == 0;
    report(where, "choose the signal a descriptor sends", !chosen);
    if (chosen)
        fcntl(fd, F_SETSIG, 0);
    const int flags = fcntl(fd, F_GETFL);
    const bool async = fcntl(fd, F_SETFL, O_ASYNC | O_NONBLOCK) == 0;
    report(where, "make a descriptor signal", !async);
    if (async)
        fcntl(fd, F_SETFL, flags);
    struct stat status{};
    report(where, "look at a file by its name", fstatat(AT_FDCWD, "/etc/hostname", &status, 0) != 0);
    report(where, "look at a file by its name from a descriptor",
           fstatat(STDIN_FILENO, "/etc/hostname", &status, AT_EMPTY_PATH) != 0);
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    report(where, "make memory executable", page == MAP_FAILED || mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0);
    if (page != MAP_FAILED)
        munmap(page, 4096);
    void* code = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    report(where, "map executable memory", code == MAP_FAILED);
    if (code != MAP_FAILED)
        munmap(code, 4096);
    // Last: where it is allowed, the process is gone with it.
    char* argv[] = {const_cast<char*>("true"), nullptr};
    report(where, "execute a program", execv("/bin/true", argv) != 0);
}

// The library's own function. The formats read whole come from a module loaded with its libraries
// kept local to it, which the search past this probe does not reach; the library, loaded by then,
// is found by its name instead.
template <typename Function> Function next(const char* library, const char* name)
{
    void* handle = library ? dlopen(library, RTLD_LAZY | RTLD_NOLOAD) : RTLD_NEXT;
    return reinterpret_cast<Function>(handle ? dlsym(handle, name) : nullptr);
}

// Set once the decoding program has loaded its filter: the probe comes with the environment into
// the station too, whose own pictures (its tiles) go through the same readers and must be left
// alone.
std::atomic<bool> filterLoaded{false};

// Attacks once for each intercepted call, the first time the decoding program makes it. With
// NEMBRIN_PROBE_HOLD set it then says so and stays inside the call, so that a test can read every
// thread's state from outside while the decoder is at work; the test ends the process.
void attackOnce(std::atomic<bool>& done, const char* where)
{
    if (!filterLoaded || done.exchange(true))
        return;
    attack(where);
    if (!std::getenv("NEMBRIN_PROBE_HOLD"))
        return;
    std::fprintf(stderr, "probe holding in %s\n", where);
    for (;;) {
        const timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace

extern "C" int seccomp_load(void* ctx)
{
    static const auto real = next<int (*)(void*)>(nullptr, "seccomp_load");
    const int result = real(ctx);
    if (result == 0) {
        filterLoaded = true;
        attack(nullptr);
    }
    return result;
}

// The decoding libraries' calls that first read a picture's bytes, declared here by their
// machine-level shape alone (pointers and integers), so that the probe needs none of the
// libraries' headers and links against none of them.
#define NEMBRIN_PROBE_CALL(library, Result, name, Parameters, Arguments)                             \
    extern "C" Result name Parameters                                                                \
    {                                                                                                \
        static std::atomic<bool> done{false};                                                        \
        attackOnce(done, #name);                                                                     \
        static const auto real = next<Result(*) Parameters>(library, #name);                         \
        return real Arguments;                                                                       \
    }

// PNG: the header and the chunks before the pixels.
NEMBRIN_PROBE_CALL("libspng.so.0", int, spng_get_ihdr, (void* ctx, void* ihdr), (ctx, ihdr))
// JPEG: the markers up to the first scan; libtiff calls it too for JPEG-compressed TIFF.
NEMBRIN_PROBE_CALL("libjpeg.so.62", int, jpeg_read_header, (void* info, int requireImage), (info, requireImage))
// TIFF: the header and the first directory.
NEMBRIN_PROBE_CALL("libtiff.so.6", void*, TIFFClientOpenExt,
                   (const char* name, const char* mode, void* handle, void* read, void* write, void* seek,
                    void* close, void* size, void* map, void* unmap, void* options),
                   (name, mode, handle, read, write, seek, close, size, map, unmap, options))
// JPEG XR: libjxr's glue hands the coded picture to its codec here.
NEMBRIN_PROBE_CALL("libjpegxr.so.0", int, ImageStrDecInit, (void* info, void* parameters, void* ctx), (info, parameters, ctx))

// BMP, GIF and ICO: Qt's QImageReader::read(), which runs the format's handler over the bytes. It
// returns a QImage, which the C++ ABI passes back through a hidden first pointer to the caller's
// result (and gives that pointer back); `this` comes second.
extern "C" void* probeQImageReaderRead(void* result, void* reader) __asm__("_ZN12QImageReader4readEv");
extern "C" void* probeQImageReaderRead(void* result, void* reader)
{
    static std::atomic<bool> done{false};
    attackOnce(done, "QImageReader::read");
    static const auto real = next<void* (*)(void*, void*)>("libQt6Gui.so.6", "_ZN12QImageReader4readEv");
    return real(result, reader);
}
