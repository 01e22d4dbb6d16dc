// Preloaded into the station by the end-to-end crash test (LD_PRELOAD), to fault where the test
// says, each a real fault of the process:
// - SIGUSR1 to the main thread executes an illegal instruction (ud2, __builtin_trap), as a trap
//   the compiler inserts does;
// - with NEMBRIN_FAULT_IN_CONSTRUCTION naming a file that exists, the connection to the X server
//   that the application object opens faults, once: the file is removed first, so the new copy
//   comes up;
// - with NEMBRIN_FAULT_AT_EXIT set, the station (not its decoding process, which inherits the
//   preload) faults in an exit-time destructor, after main.
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

struct xcb_connection_t;

namespace {

void onSignal(int)
{
    __builtin_trap();
}

void fault()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

struct Install {
    Install() { std::signal(SIGUSR1, onSignal); }
    ~Install()
    {
        if (std::getenv("NEMBRIN_FAULT_AT_EXIT") && std::strcmp(program_invocation_short_name, "NembrinScale") == 0)
            fault();
    }
} install;

} // namespace

extern "C" xcb_connection_t* xcb_connect(const char* display, int* screen)
{
    using Connect = xcb_connection_t* (*)(const char*, int*);
    const char* marker = std::getenv("NEMBRIN_FAULT_IN_CONSTRUCTION");
    if (marker && std::remove(marker) == 0)
        fault();
    static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "xcb_connect"));
    return real(display, screen);
}
