// NembrinScale-kiosk <compositor> [<its arguments>…]: the kiosk unit's main process. Runs the
// compositor, whose command line starts the station, and stands for both to systemd (see
// KioskSupervisor).
#include "app/kiosk/KioskSupervisor.h"
#include "core/StationError.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] != '/') {
        std::fputs("usage: NembrinScale-kiosk /path/to/compositor [arguments...]\n", stderr);
        return 2;
    }
    const ServiceNotify serviceManager = ServiceNotify::fromEnvironment();
    // The compositor and the station must not send to systemd themselves: their messages come
    // here, and systemd takes none from them.
    unsetenv("NOTIFY_SOCKET");
    try {
        return KioskSupervisor({argv + 1, argv + argc}, serviceManager).run();
    } catch (const StationError& e) {
        std::fprintf(stderr, "NembrinScale-kiosk: %s\n%s\n", e.what(), qPrintable(e.stack().text()));
        return 1;
    }
}
