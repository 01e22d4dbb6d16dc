#include "picture/Sandbox.h"

#include "picture/PictureProtocol.h"

#include <windows.h>

namespace {

constexpr SIZE_T kMemory = SIZE_T(1) << 30;
// Processor time in units of 100 ns.
constexpr LONGLONG kProcessorTime = LONGLONG(kDecodeCpuSeconds) * 10'000'000;

} // namespace

bool limitResources()
{
    // A job object of its own: memory and processor time limited, no child processes, ended with
    // the job's last handle, and no error box for a crash (the station sees the exit code).
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_PROCESS_TIME
                                              | JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
                                              | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = kProcessorTime;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    limits.ProcessMemoryLimit = kMemory;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // The handle stays open for the life of the process: closing it would end the process.
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)
           && AssignProcessToJobObject(job, GetCurrentProcess());
}

bool enterSandbox()
{
    return true;
}
