#include "app/StationApplication.h"

#include "app/crash/CrashHistory.h"
#include "app/crash/FatalSignals.h"
#include "app/platform/CloseRequests.h"
#include "app/platform/SystemLog.h"
#include "app/relaunch/Restart.h"
#include "data/StationSettings.h"

#include <QApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

namespace {

// Starts the program again after an error, handing it the errors in a row so far and this one: each
// copy waits longer before its window appears (as after crashes), so that a station whose
// database is down retries ever more slowly, not at once.
[[noreturn]] void restartAfterError(const ProcessStart& start, const QString& reportPath)
{
    const long long now = CrashHistory::now();
    CrashHistory errors = CrashHistory::fromEnvironment(now, CrashHistory::kErrorVariable);
    errors.add(now);
    char entry[512];
    restartProcess(start, errors.format(entry, sizeof entry) ? entry : nullptr, [&](const QString& why) {
        appendToBugReport(reportPath, why);
        std::fprintf(stderr, "NembrinScale: %s\n", qPrintable(why));
    });
}

// Tells the service manager that the station is up once its first window has painted: the
// screen, or the error dialog when the screen could not be created (either is in front of the
// operator, and a dialog waiting for them is no start-up that hangs).
class FirstFrame : public QObject {
public:
    explicit FirstFrame(const ServiceNotify& manager) : manager_(manager) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && watched->isWidgetType()) {
            qApp->removeEventFilter(this);
            manager_.ready();
        }
        return false;
    }

private:
    const ServiceNotify& manager_;
};

} // namespace

StationApplication::StationApplication(ProcessStart start, ScreenFactory factory, ErrorReporter::Restart restart)
    : start_(std::move(start)),
      factory_(factory ? std::move(factory)
                       : [](TScale1::Dependencies s) { return std::make_unique<TScale1>(std::move(s)); }),
      reporter_(bugReportPath(), restart ? std::move(restart)
                                         : [this] { restartAfterError(start_, reporter_.reportPath()); })
{
    // Closing the window (Alt+F4) ends the station even while a handler is still running in a
    // fade: an error that handler raises afterwards must not bring the station back.
    windowClosed_ = QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [this] { reporter_.setTerminating(); });
    reporter_.setDialogCloseAfter(errorDialogCloseAfter);
}

StationApplication::~StationApplication()
{
    QObject::disconnect(windowClosed_);
}

int StationApplication::run()
{
    const FirstFrame firstFrame(start_.serviceManager);
    // An installer's request to close ends the station as Alt+F4 does: whatever runs or waits
    // (the error dialog too) is closed, and nothing restarts.
    const CloseRequests closeRequests([this] {
        reporter_.setTerminating();
        QApplication::closeAllWindows();
    });
    try {
        TScale1::Dependencies dependencies{reporter_, loadStationSettings, [this] { halt(); }};
        dependencies.startedUp = [](const StartUpRecord& r) {
            systemLog::startUp(r.connectMs, r.queryMs, r.decodeMs, r.totalMs, r.logoBytes,
                               r.logoFormat.toUtf8().constData());
            // The errors before were not in a row with the next: its restart waits no longer.
            qunsetenv(CrashHistory::kErrorVariable);
        };
        dependencies.unanswered = [this](const QString& message) { reporter_.reportUnanswered(message); };
        screen_ = factory_(std::move(dependencies));
    } catch (...) {
        reporter_.reportFatal(std::current_exception());
        return 1;
    }
    // Full screen is a request to the window manager; where there is none (a bare X server) the
    // window would keep its default size in a corner. It covers its monitor from the start.
    screen_->setGeometry(screen_->screen()->geometry());
    screen_->showFullScreen();
    QApplication::exec();
    // The window is closed: from here on the program ends itself, and a fault in tearing it down
    // (the screen, the database connection) must not bring a new copy.
    disarmFatalSignalHandlers();
    start_.serviceManager.stopping();
    screen_.reset();
    return 0;
}

void StationApplication::halt()
{
    // Shutdown: the operator ended the station, and nothing that exit tears down may restart it.
    disarmFatalSignalHandlers();
    start_.serviceManager.stopping();
    // Whatever handler called this never resumes, so its screen may go while it is on the stack.
    screen_.reset();
    std::exit(0);
}
