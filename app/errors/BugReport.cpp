/*
 * Turns a caught exception into a text report and keeps it in one file per executable name.
 * fromException sorts the error by type and records the stack and modules; text then adds the time
 * and the machine's state, both as they are when it is called. saveBugReport replaces the file as
 * a whole, while appendToBugReport adds to it in place.
 */
#include "app/errors/BugReport.h"

#include "app/relaunch/ProcessStart.h"
#include "core/StationError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QFile>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QSysInfo>
#include <typeinfo>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

qulonglong physicalMemoryMiB()
{
#if defined(Q_OS_WIN)
    MEMORYSTATUSEX m{};
    m.dwLength = sizeof m;
    return GlobalMemoryStatusEx(&m) ? m.ullTotalPhys / (1024 * 1024) : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    // Widened before multiplying, as a 32-bit long would overflow: 2097152 pages of 4096 bytes are
    // 8 GiB, reported as 8192.
    return (pages > 0 && size > 0) ? qulonglong(pages) * qulonglong(size) / (1024 * 1024) : 0;
#endif
}

QString systemInformation()
{
    QStringList lines;
    lines << QStringLiteral("Operating system: %1 (%2 %3, %4)")
                 .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                      QSysInfo::currentCpuArchitecture());
    lines << QStringLiteral("Qt version: %1").arg(QLatin1String(qVersion()));
    // Without a GUI application object there is no screen to ask, and the line is left out.
    if (auto* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr)
        lines << QStringLiteral("Screen: %1 x %2 logical, scale %3")
                     .arg(screen->size().width())
                     .arg(screen->size().height())
                     .arg(screen->devicePixelRatio());
    lines << QStringLiteral("Physical memory: %1 MiB").arg(physicalMemoryMiB());
    lines << QStringLiteral("Executable: %1").arg(QCoreApplication::applicationFilePath());
    lines << QStringLiteral("Version: %1").arg(QStringLiteral(NEMBRIN_VERSION));
    lines << QStringLiteral("Process id: %1").arg(QCoreApplication::applicationPid());
    return lines.join('\n');
}

} // namespace

BugReport BugReport::fromException(std::exception_ptr error)
{
    BugReport r;
    r.modules = CallStack::modules();
    try {
        // Rethrowing is the way to learn the type behind the pointer, which must not be null.
        std::rethrow_exception(error);
    } catch (const StationError& e) {
        r.type = QStringLiteral("StationError");
        r.message = e.message();
        r.detail = e.detail();
        r.stack = e.stack().text();
    } catch (const std::exception& e) {
        // The name of the thrown type itself, not of std::exception, in the compiler's own
        // spelling: GCC gives St13runtime_error for std::runtime_error.
        r.type = QString::fromLatin1(typeid(e).name());
        r.message = QString::fromLocal8Bit(e.what());
        r.stack = CallStack::here().text();
    } catch (...) {
        r.type = QStringLiteral("unknown");
        r.message = QStringLiteral("An unknown error occurred.");
        r.stack = CallStack::here().text();
    }
    return r;
}

QString BugReport::text() const
{
    // Brings its own line break, so one blank line precedes the call stack with or without a
    // detail.
    const QString detailLine = detail.isEmpty() ? QString() : QStringLiteral("Detail: %1\n").arg(detail);
    // One arg call fills all seven places in a single pass: in a chain of calls, a %1 inside the
    // message would itself be replaced.
    return QStringLiteral("Date/time: %1\n\nError type: %2\nMessage: %3\n%4\nCall stack:\n%5\nSystem:\n%6\n\nModules:\n%7")
        .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), type, message, detailLine, stack,
             systemInformation(), modules);
}

QString bugReportPath()
{
    // Known before the application object exists: the crash handlers are armed first.
    const QString base = QFileInfo(ProcessStart::currentExecutable()).completeBaseName();
    // The generic location does not depend on the application's name, so it is the same this
    // early. NembrinScale.exe gives NembrinScale.el.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("NembrinScale/BugReports/%1.el").arg(base.isEmpty() ? QStringLiteral("NembrinScale") : base));
}

bool saveBugReport(const QString& path, const QString& text)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    // Unbuffered, so a failing write is seen by the write itself and not lost in a later flush,
    // after which the save would put a short file in place of the last report.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray bytes = text.toUtf8();
    // A short write leaves the last report alone: the unfinished file goes with `file`.
    return file.write(bytes) == bytes.size() && file.commit();
}

void appendToBugReport(const QString& path, const QString& line)
{
    QFile file(path);
    // Creates the file when there is none; if it cannot be opened, the line is dropped.
    if (file.open(QIODevice::Append))
        file.write((line + QLatin1Char('\n')).toUtf8());
}
