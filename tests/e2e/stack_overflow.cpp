// Preloaded into the station by the end-to-end crash test (LD_PRELOAD): SIGUSR2 sent to the main
// thread makes it recurse until its stack runs out, as endlessly nested events would. The crash
// handler must still report and restart on a stack of its own.
#include <csignal>

namespace {

int dive(long depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    // Never reached: the stack ends long before. The test keeps the compiler from calling the
    // recursion endless and from turning it into a loop.
    if (depth > (1L << 40))
        return 0;
    return dive(depth + 1) + frame[0];
}

void onSignal(int)
{
    dive(0);
}

struct Install {
    Install() { std::signal(SIGUSR2, onSignal); }
} install;

} // namespace
