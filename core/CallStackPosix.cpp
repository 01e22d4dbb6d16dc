#include "core/CallStack.h"

#include "core/ElfBuildId.h"

#include <QFile>
#include <QStringList>
#include <boost/stacktrace.hpp>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

// Boost.Stacktrace names the frames from the debug data where the binary still has it; every
// frame also names its module and the offset in it, which resolve against the module's separate
// symbols (found by its build-id) when the binary is stripped.

struct CallStack::Frames {
    boost::stacktrace::stacktrace stack;
};

namespace {

// The GNU build-id note of a loaded module, as hex; empty when it has none.
QString buildId(const dl_phdr_info& module)
{
    for (int i = 0; i < module.dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = module.dlpi_phdr[i];
        char hex[129];
        if (segment.p_type == PT_NOTE
            && gnuBuildIdFromNotes(reinterpret_cast<const void*>(module.dlpi_addr + segment.p_vaddr), segment.p_memsz,
                                   hex, sizeof hex))
            return QString::fromLatin1(hex);
    }
    return {};
}

} // namespace

CallStack CallStack::here()
{
    // Skips this function's own frame, so the stack starts where it was asked for.
    return CallStack(std::make_shared<const Frames>(Frames{boost::stacktrace::stacktrace(1, std::size_t(-1))}));
}

QString CallStack::text() const
{
    QString out;
    const auto& frames = frames_->stack.as_vector();
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& frame = frames[i];
        QString line = QString::fromStdString(frame.name());
        if (line.isEmpty())
            line = QStringLiteral("0x%1").arg(quintptr(frame.address()), 0, 16);
        if (frame.source_line() > 0)
            line += QStringLiteral(" at %1:%2").arg(QString::fromStdString(frame.source_file())).arg(frame.source_line());
        Dl_info module{};
        if (dladdr(frame.address(), &module) && module.dli_fname && module.dli_fbase)
            line += QStringLiteral(" in %1+0x%2")
                        .arg(QFile::decodeName(module.dli_fname))
                        .arg(quintptr(frame.address()) - quintptr(module.dli_fbase), 0, 16);
        out += QStringLiteral("%1# %2\n").arg(i, 2).arg(line);
    }
    return out;
}

QString CallStack::modules()
{
    QStringList lines;
    dl_iterate_phdr(
        [](dl_phdr_info* module, size_t, void* data) {
            // The executable itself is listed under an empty name.
            const QString path = module->dlpi_name && *module->dlpi_name
                                     ? QFile::decodeName(module->dlpi_name)
                                     : QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
            QString line = QStringLiteral("0x%1 %2").arg(quintptr(module->dlpi_addr), 12, 16, QLatin1Char('0')).arg(path);
            const QString id = buildId(*module);
            if (!id.isEmpty())
                line += QStringLiteral(" build-id ") + id;
            static_cast<QStringList*>(data)->append(line);
            return 0;
        },
        &lines);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
