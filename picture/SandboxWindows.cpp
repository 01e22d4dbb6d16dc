#include "picture/Sandbox.h"

#include "picture/PictureProtocol.h"

#include <windows.h>

namespace {

constexpr SIZE_T kMemory = SIZE_T(1) << 30;
// Processor time in units of 100 ns.
constexpr LONGLONG kProcessorTime = LONGLONG(kDecodeCpuSeconds) * 10'000'000;

// The process's own token lowered to low integrity before anything of the picture is read, so
// that nothing the decoder is made to do can write to the operator's files, registry or
// processes: Windows forbids writing up from low integrity whatever an object's access list
// allows. (The handles it was given, its standard input and output, stay usable: the check is
// made when a handle is opened.)
bool lowerToken()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_DEFAULT | TOKEN_QUERY, &token))
        return false;
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID low = nullptr;
    bool ok = AllocateAndInitializeSid(&authority, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0, &low);
    if (low) {
        TOKEN_MANDATORY_LABEL label{};
        label.Label.Attributes = SE_GROUP_INTEGRITY;
        label.Label.Sid = low;
        ok = ok && SetTokenInformation(token, TokenIntegrityLevel, &label, DWORD(sizeof label + GetLengthSid(low)));
        FreeSid(low);
    }
    CloseHandle(token);
    return ok;
}

} // namespace

bool limitResources()
{
    if (!lowerToken())
        return false;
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
    // Nothing of the desktop: no other window's handles, no clipboard, no global atoms, no system
    // settings or display changes, no log-off.
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS
                             | JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS
                             | JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD
                             | JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // The handle stays open for the life of the process: closing it would end the process.
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)
           && SetInformationJobObject(job, JobObjectBasicUIRestrictions, &ui, sizeof ui)
           && AssignProcessToJobObject(job, GetCurrentProcess());
}

// On Windows every restriction stands before the picture is read (limitResources): none waits
// for the decoder to be ready.
bool enterSandbox()
{
    return true;
}
