/*
 * Takes no command line as a dump request, whatever its arguments.
 */
#include "app/crash/Minidump.h"

std::optional<int> runMinidumpWriter(int, char**)
{
    return std::nullopt;
}
