#include "picture/InputPipe.h"

#include <fcntl.h>
#include <unistd.h>

void widenInputPipe()
{
    // 1 MiB is the default most an unprivileged process may ask for: four pieces of the fetch.
    // Fails harmlessly: a file on standard input, or a system that allows less.
    fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
}
