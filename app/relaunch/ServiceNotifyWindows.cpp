#include "app/relaunch/ServiceNotify.h"

// Windows starts the station from the user's StartUp folder or a shortcut: no service manager
// follows it, so there is nobody to tell.
ServiceNotify ServiceNotify::fromEnvironment()
{
    return {};
}

void ServiceNotify::send(const char*, unsigned long) const noexcept {}

void ServiceNotify::ready() const noexcept {}

void ServiceNotify::handOver(pid_t) const noexcept {}

void ServiceNotify::stopping() const noexcept {}
