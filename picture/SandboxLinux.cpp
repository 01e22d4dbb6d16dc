#include "picture/Sandbox.h"

#include "picture/Failure.h"
#include "picture/PictureProtocol.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <sched.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr rlim_t kAddressSpace = rlim_t(1) << 30;

bool limit(int resource, rlim_t value)
{
    const rlimit r{value, value};
    return setrlimit(resource, &r) == 0;
}

// Decoding needs memory, the pipes, its one thread's wake-ups (futex), a signal stack and short
// sleeps (the C library and AddressSanitizer use them) and a clean exit; an abort must still be
// able to end the process. No new task of any kind can be made (the decoding thread is made
// before), and nothing can be executed. Anything else fails with EPERM, which the decoders report
// as an error.
//
// What stays allowed is narrowed to the uses decoding has: fcntl only reads and sets a
// descriptor's flags (never an owner or a signal for it, never O_ASYNC, which together would send
// any signal, SIGKILL too, to any process of the account); no memory is made executable once the
// decoders are loaded; and no file's status is asked for by name (newfstatat, which the C
// library's fstat uses with an empty name, cannot be told from a lookup of any path by the filter,
// which sees no strings: it is refused, and fstat's callers do without).
bool filterSystemCalls()
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!ctx)
        return false;
    const auto self = scmp_datum_t(getpid());
    bool ok = true;
    for (int call : {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(close), SCMP_SYS(lseek), SCMP_SYS(fstat),
                     SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(futex),
                     SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(getpid),
                     SCMP_SYS(gettid), SCMP_SYS(clock_gettime), SCMP_SYS(sched_yield), SCMP_SYS(set_robust_list),
                     SCMP_SYS(rseq), SCMP_SYS(sched_getaffinity), SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(sigaltstack), SCMP_SYS(nanosleep),
                     SCMP_SYS(clock_nanosleep), SCMP_SYS(exit), SCMP_SYS(exit_group)})
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0;
    // Memory, but none executable.
    for (int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)})
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
    // A descriptor's own flags, and the status flags but O_ASYNC.
    for (scmp_datum_t command : {F_GETFD, F_SETFD, F_GETFL})
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1, SCMP_A1(SCMP_CMP_EQ, command)) == 0;
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 2, SCMP_A1(SCMP_CMP_EQ, F_SETFL),
                                SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, 0)) == 0;
    // Signals to itself only (abort), limits of its own only.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self)) == 0;
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_EQ, 0)) == 0;
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_EQ, self)) == 0;
    // A thread's own filter mode, which the decoding thread reads before it decodes.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_GET_SECCOMP)) == 0;
    // A filter binds only the thread that loads it and the threads it makes afterwards, and the
    // decoding thread is made before: the kernel puts the filter (and no-new-privileges) on every
    // thread of the process at once, or loads it on none, and then the process does not decode.
    ok = ok && seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    ok = ok && seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}

} // namespace

std::optional<int> limitResources()
{
    // Under AddressSanitizer the process needs terabytes of address space for its shadow memory.
#if defined(__SANITIZE_ADDRESS__)
    const bool memory = true;
#else
    const bool memory = limit(RLIMIT_AS, kAddressSpace);
#endif
    // No core file: it would hold the picture, written wherever the process runs. The number of
    // processes is bounded by the filter (threads only); RLIMIT_NPROC counts every process of
    // the operator's account, so it cannot bound this one alone.
    if (memory && limit(RLIMIT_CPU, rlim_t(kDecodeCpuSeconds)) && limit(RLIMIT_CORE, 0))
        return std::nullopt;
    tellFailure("its resource limits could not be set");
    return 3;
}

bool enterSandbox()
{
    // One call for every descriptor above the pipes; the loop, which costs a system call for each
    // descriptor the limit allows, only where the kernel is older than 5.9.
    if (close_range(3, ~0u, 0) != 0)
        for (int fd = 3, open = int(sysconf(_SC_OPEN_MAX)); fd < open; ++fd)
            close(fd);
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && filterSystemCalls();
}

bool threadConfined()
{
    return prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == SECCOMP_MODE_FILTER;
}
