#include "picture/Sandbox.h"

#include "picture/Failure.h"
#include "picture/PictureProtocol.h"

#include <windows.h>

#include <aclapi.h>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr SIZE_T kMemory = SIZE_T(1) << 30;
// Processor time in units of 100 ns.
constexpr LONGLONG kProcessorTime = LONGLONG(kDecodeCpuSeconds) * 10'000'000;
// Set for the confined copy by the process that starts it; the copy removes it at once.
constexpr wchar_t kConfinedVariable[] = L"NEMBRINSCALE_PICTURE_CONFINED";

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// A well-known SID in a buffer of its own.
class WellKnownSid {
public:
    explicit WellKnownSid(WELL_KNOWN_SID_TYPE type)
    {
        DWORD size = sizeof bytes_;
        ok_ = CreateWellKnownSid(type, nullptr, bytes_, &size) != FALSE;
    }
    PSID get() { return ok_ ? PSID(bytes_) : nullptr; }

private:
    alignas(SID) BYTE bytes_[SECURITY_MAX_SID_SIZE]{};
    bool ok_ = false;
};

std::vector<BYTE> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what)
{
    DWORD size = 0;
    GetTokenInformation(token, what, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    if (size == 0 || !GetTokenInformation(token, what, info.data(), size, &size))
        info.clear();
    return info;
}

bool setLowIntegrity(HANDLE token)
{
    WellKnownSid low(WinLowLabelSid);
    TOKEN_MANDATORY_LABEL label{};
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    label.Label.Sid = low.get();
    return label.Label.Sid
           && SetTokenInformation(token, TokenIntegrityLevel, &label, DWORD(sizeof label + GetLengthSid(label.Label.Sid)));
}

// Objects the copy makes get the token's default access list; the restricted SID must be in it
// too, or the copy could not open its own threads and events again.
bool grantRestrictedByDefault(HANDLE token)
{
    const std::vector<BYTE> info = tokenInformation(token, TokenDefaultDacl);
    if (info.empty())
        return false;
    WellKnownSid restricted(WinRestrictedCodeSid);
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = GRANT_ACCESS;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(restricted.get());
    PACL merged = nullptr;
    if (!restricted.get()
        || SetEntriesInAclW(1, &access, reinterpret_cast<const TOKEN_DEFAULT_DACL*>(info.data())->DefaultDacl, &merged)
               != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, LocalFreer> owned(merged);
    TOKEN_DEFAULT_DACL dacl{merged};
    return SetTokenInformation(token, TokenDefaultDacl, &dacl, sizeof dacl) != FALSE;
}

// The copy's two tokens. `primary` is what it runs with once its libraries are loaded: no
// privileges, low integrity, and as restricting SIDs only the groups every user is in (Users,
// Everyone), the logon session (which the window station and desktop are opened with) and the
// restricted SID: a file must grant one of these as well as the operator, so the program and
// system folders stay readable and the operator's own files, which grant only the operator,
// SYSTEM and administrators, do not. `loading` is the operator's token at low integrity, which the
// copy's first thread wears while the loader maps its libraries, wherever the program is kept.
struct Tokens {
    Handle primary;
    Handle loading;
};

Tokens confinedTokens()
{
    HANDLE raw = nullptr;
    // The restricted token gets this handle's rights: it is adjusted and assigned to the copy.
    if (!OpenProcessToken(GetCurrentProcess(),
                          TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, &raw))
        return {};
    const Handle own(raw);
    WellKnownSid users(WinBuiltinUsersSid), everyone(WinWorldSid), restricted(WinRestrictedCodeSid);
    std::vector<SID_AND_ATTRIBUTES> restricting{{users.get(), 0}, {everyone.get(), 0}, {restricted.get(), 0}};
    const std::vector<BYTE> groupInfo = tokenInformation(own.get(), TokenGroups);
    if (!groupInfo.empty()) {
        const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(groupInfo.data());
        for (DWORD i = 0; i < groups->GroupCount; ++i)
            if ((groups->Groups[i].Attributes & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID)
                restricting.push_back({groups->Groups[i].Sid, 0});
    }
    for (const SID_AND_ATTRIBUTES& sid : restricting)
        if (!sid.Sid)
            return {};
    Tokens tokens;
    raw = nullptr;
    if (!CreateRestrictedToken(own.get(), DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, DWORD(restricting.size()),
                               restricting.data(), &raw))
        return {};
    tokens.primary.reset(raw);
    raw = nullptr;
    if (!DuplicateTokenEx(own.get(), TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, nullptr,
                          SecurityImpersonation, TokenImpersonation, &raw))
        return {};
    tokens.loading.reset(raw);
    if (!setLowIntegrity(tokens.primary.get()) || !grantRestrictedByDefault(tokens.primary.get())
        || !setLowIntegrity(tokens.loading.get()))
        return {};
    return tokens;
}

// A job of its own for the copy: memory and processor time limited, no second process, ended
// with the job's last handle (this process's), no error box for a crash (the station sees the
// exit code), and nothing of the desktop: no other window's handles, no clipboard, no global
// atoms, no system settings or display changes, no log-off.
Handle confiningJob()
{
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job)
        return {};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_PROCESS_TIME
                                              | JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
                                              | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = kProcessorTime;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    limits.ProcessMemoryLimit = kMemory;
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS
                             | JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS
                             | JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD
                             | JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)
        || !SetInformationJobObject(job.get(), JobObjectBasicUIRestrictions, &ui, sizeof ui))
        return {};
    return job;
}

int failed(const char* what)
{
    char why[200];
    std::snprintf(why, sizeof why, "%s (Windows error %lu)", what, GetLastError());
    tellFailure(why);
    return 3;
}

// Starts the confined copy suspended, puts it in the job and gives its first thread the loading
// token before it runs a single instruction, then waits for it and answers with its exit code.
int runConfinedCopy()
{
    Tokens tokens = confinedTokens();
    if (!tokens.primary || !tokens.loading)
        return failed("its restricted token could not be made");
    const Handle job = confiningJob();
    if (!job)
        return failed("its job object could not be set up");
    wchar_t program[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, program, DWORD(std::size(program)));
    if (length == 0 || length >= std::size(program))
        return failed("its own path could not be read");
    // The copy gets standard input, output and error and no other handle of this process, and no
    // console: it speaks to the station through pipes alone.
    const HANDLE standard[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                               GetStdHandle(STD_ERROR_HANDLE)};
    for (HANDLE h : standard)
        if (!h || h == INVALID_HANDLE_VALUE || !SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            return failed("its standard handles cannot be handed on");
    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<BYTE> attributeBytes(attributeSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize))
        return failed("its handle list could not be made");
    const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)> attributeList(
        attributes, &DeleteProcThreadAttributeList);
    // The same handle twice in the list is refused, and the three may be one console.
    std::vector<HANDLE> inherited;
    for (HANDLE h : standard)
        if (std::find(inherited.begin(), inherited.end(), h) == inherited.end())
            inherited.push_back(h);
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr))
        return failed("its handle list could not be made");
    STARTUPINFOEXW start{};
    start.StartupInfo.cb = sizeof start;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = standard[0];
    start.StartupInfo.hStdOutput = standard[1];
    start.StartupInfo.hStdError = standard[2];
    start.lpAttributeList = attributes;
    // The same command line: the station passes only the target size.
    std::wstring commandLine = GetCommandLineW();
    PROCESS_INFORMATION copy{};
    if (!SetEnvironmentVariableW(kConfinedVariable, L"1")
        || !CreateProcessAsUserW(tokens.primary.get(), program, commandLine.data(), nullptr, nullptr, TRUE,
                                 CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS, nullptr, nullptr,
                                 &start.StartupInfo, &copy))
        return failed("its confined copy could not be started");
    const Handle process(copy.hProcess);
    const Handle thread(copy.hThread);
    HANDLE loading = tokens.loading.get();
    if (!AssignProcessToJobObject(job.get(), process.get()) || !SetThreadToken(&copy.hThread, loading)
        || ResumeThread(thread.get()) == DWORD(-1)) {
        TerminateProcess(process.get(), 3);
        return failed("its confined copy could not be confined");
    }
    // The copy alone holds the pipes now: the station sees their ends when the copy ends.
    for (HANDLE h : inherited)
        CloseHandle(h);
    DWORD code = 3;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &code))
        return failed("its confined copy could not be waited for");
    return int(code);
}

} // namespace

std::optional<int> limitResources()
{
    wchar_t marker[2];
    if (GetEnvironmentVariableW(kConfinedVariable, marker, 2) == 1) {
        SetEnvironmentVariableW(kConfinedVariable, nullptr);
        return std::nullopt;
    }
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    return runConfinedCopy();
}

// The loading token is put off: from here on the copy runs with its restricted token alone.
bool enterSandbox()
{
    return RevertToSelf() != FALSE;
}

bool threadConfined()
{
    // The loading token is borrowed by the copy's first thread alone; a thread that still wears
    // it has the operator's reach.
    HANDLE borrowed = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &borrowed)) {
        CloseHandle(borrowed);
        return false;
    }
    if (GetLastError() != ERROR_NO_TOKEN)
        return false;
    // The job is given to the copy in the same step as its restricted token, before its first
    // instruction: a process in no job (started unconfined) is not the copy.
    BOOL inJob = FALSE;
    return IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) && inJob;
}
