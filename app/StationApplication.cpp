#include "app/StationApplication.h"

#include "data/StationSettings.h"

#include <QApplication>
#include <cstdlib>

StationApplication::StationApplication(QString startDir, ScreenFactory factory)
    : startDir_(std::move(startDir)),
      factory_(factory ? std::move(factory)
                       : [](TScale1::Services s) { return std::make_unique<TScale1>(std::move(s)); }),
      reporter_(bugReportPath(), [this] { restartProcess(startDir_); })
{
}

int StationApplication::run()
{
    try {
        screen_ = factory_({reporter_, loadStationSettings, [this] { halt(); }});
    } catch (...) {
        reporter_.reportFatal(std::current_exception());
        return 1;
    }
    screen_->showFullScreen();
    QApplication::exec();
    screen_.reset();
    return 0;
}

void StationApplication::halt()
{
    // Whatever handler called this never resumes, so its screen may go while it is on the stack.
    screen_.reset();
    std::exit(0);
}
