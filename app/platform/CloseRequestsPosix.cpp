#include "app/platform/CloseRequests.h"

#include <cstdio>

// A Debian package upgrade leaves the running program alone and the kiosk unit is restarted by
// whoever upgrades (README): no station waits for a request here.
struct CloseRequests::Listener {};

CloseRequests::CloseRequests(std::function<void()>) {}

CloseRequests::~CloseRequests() = default;

int closeRunningStations(int)
{
    std::fputs("NembrinScale: --close-running is for Windows installers; on Linux restart the station's "
               "unit (systemctl restart nembrinscale-kiosk@<account>)\n",
               stderr);
    return 2;
}
