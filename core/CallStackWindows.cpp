/*
 * Keeps a stack as bare addresses when it is taken and leaves names, lines and module offsets to
 * the moment a report is written. Capturing therefore touches no DbgHelp state, while text() holds
 * one lock across the symbol set-up and the lookup of its frames. Listing the modules goes through
 * the process and version APIs instead and needs no lock.
 */
#include "core/CallStack.h"

#include <QMutex>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <vector>
#include <windows.h>
#include <dbghelp.h>
#include <psapi.h>

// DbgHelp names the frames: from the PDB of Microsoft-built modules, and from the COFF symbol
// table and DWARF data that MinGW leaves in this program.

struct CallStack::Frames {
    std::vector<void*> addresses;
};

namespace {

// DbgHelp is not thread-safe; it is set up once, on the first report.
QMutex& dbgHelpLock()
{
    static QMutex lock;
    return lock;
}

// Call with dbgHelpLock() held: the static covers only the set-up, not the DbgHelp calls made with
// the handle afterwards.
HANDLE symbolProcess()
{
    static const HANDLE process = [] {
        // Set before SymInitializeW, which takes up the loaded modules at once (TRUE); deferred
        // loading leaves their symbols unread until an address needs them.
        SymSetOptions(SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES | SYMOPT_UNDNAME);
        SymInitializeW(GetCurrentProcess(), nullptr, TRUE);
        return GetCurrentProcess();
    }();
    return process;
}

// GCC's names come mangled from the COFF symbol table.
QString demangled(const char* name)
{
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that isn't mangled, such as a C function's, fails to demangle and is shown as it
    // came.
    const QString text = QString::fromUtf8(status == 0 && plain ? plain : name);
    std::free(plain);
    return text;
}

QString frameText(HANDLE process, void* address)
{
    const DWORD64 at = DWORD64(reinterpret_cast<quintptr>(address));
    // The name is written past the end of the struct, into the extra 1024 bytes; MaxNameLen has to
    // match that room.
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 1024] = {};
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 1024;
    DWORD64 displacement = 0;
    QString text = SymFromAddr(process, at, &displacement, symbol) ? demangled(symbol->Name)
                                                                  : QStringLiteral("0x%1").arg(at, 16, 16, QLatin1Char('0'));
    IMAGEHLP_LINE64 line{};
    line.SizeOfStruct = sizeof line;
    DWORD column = 0;
    if (SymGetLineFromAddr64(process, at, &column, &line) && line.FileName)
        text += QStringLiteral(" at %1:%2").arg(QString::fromLocal8Bit(line.FileName)).arg(line.LineNumber);
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = {};
    // The handle is the module's load address, so 0x140001a20 in a module at 0x140000000 gives
    // +0x1a20. The reference count is left alone, so nothing has to be released.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(address), &module)
        && GetModuleFileNameW(module, path, MAX_PATH))
        text += QStringLiteral(" in %1+0x%2")
                    .arg(QString::fromWCharArray(path).section(QLatin1Char('\\'), -1))
                    .arg(at - DWORD64(reinterpret_cast<quintptr>(module)), 0, 16);
    return text;
}

} // namespace

CallStack CallStack::here()
{
    Frames frames;
    // Room for 62 frames, then cut to the number captured; a deeper stack loses its outermost
    // callers.
    frames.addresses.resize(62);
    // Skips this function's own frame, so the stack starts where it was asked for.
    frames.addresses.resize(CaptureStackBackTrace(1, DWORD(frames.addresses.size()), frames.addresses.data(), nullptr));
    return CallStack(std::make_shared<const Frames>(std::move(frames)));
}

QString CallStack::text() const
{
    const QMutexLocker locker(&dbgHelpLock());
    const HANDLE process = symbolProcess();
    QString out;
    for (size_t i = 0; i < frames_->addresses.size(); ++i)
        out += QStringLiteral("%1# %2\n").arg(i, 2).arg(frameText(process, frames_->addresses[i]));
    return out;
}

QString CallStack::modules()
{
    QStringList lines;
    HMODULE handles[512];
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), handles, sizeof handles, &bytes))
        return {};
    // `bytes` is what all modules would need, which can exceed the array: with 600 loaded, the
    // loop stops at 512.
    for (DWORD i = 0; i < std::min<DWORD>(bytes / sizeof(HMODULE), DWORD(std::size(handles))); ++i) {
        wchar_t path[MAX_PATH] = {};
        if (!GetModuleFileNameW(handles[i], path, MAX_PATH))
            continue;
        QString line = QStringLiteral("0x%1 %2")
                           .arg(quintptr(handles[i]), 12, 16, QLatin1Char('0'))
                           .arg(QString::fromWCharArray(path));
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
        std::vector<char> info(size);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedSize = 0;
        // `fixed` points into `info`, and each half packs two numbers: 0x000A0002 reads as 10.2.
        // Without version data the line ends at the path.
        if (size && GetFileVersionInfoW(path, 0, size, info.data())
            && VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) && fixed)
            line += QStringLiteral(" version %1.%2.%3.%4")
                        .arg(HIWORD(fixed->dwFileVersionMS))
                        .arg(LOWORD(fixed->dwFileVersionMS))
                        .arg(HIWORD(fixed->dwFileVersionLS))
                        .arg(LOWORD(fixed->dwFileVersionLS));
        lines << line;
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
