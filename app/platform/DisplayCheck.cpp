#include "app/platform/DisplayCheck.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kNoScreenExitCode = 1;

// Qt's message handler is a plain function: what it needs lives here, for the check's lifetime.
QtMessageHandler previous = nullptr;
// The first thing the platform layer complained about: it names the display it tried.
QByteArray firstPlatformWarning;

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool platform = context.category && QByteArray(context.category).startsWith("qt.qpa");
    if (type == QtFatalMsg) {
        const QByteArray why = !firstPlatformWarning.isEmpty() ? firstPlatformWarning
                                                               : message.section(QLatin1Char('\n'), 0, 0).toLocal8Bit();
        std::fprintf(stderr, "NembrinScale: the screen cannot be shown: %s\n", why.constData());
        std::fflush(stderr);
        std::_Exit(kNoScreenExitCode);
    }
    if (platform && firstPlatformWarning.isEmpty())
        firstPlatformWarning = message.toLocal8Bit();
    if (previous)
        previous(type, context, message);
}

} // namespace

DisplayCheck::DisplayCheck()
{
    previous = qInstallMessageHandler(onMessage);
}

void DisplayCheck::done()
{
    if (!active_)
        return;
    active_ = false;
    qInstallMessageHandler(previous);
    previous = nullptr;
    firstPlatformWarning.clear();
}
