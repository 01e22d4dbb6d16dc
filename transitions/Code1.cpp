#include "transitions/Code1.h"

#include <QElapsedTimer>
#include <cmath>

namespace {

// A step of zero or less gives no steps at all: straight to the end state, no division by zero.
int stepCount(int durationMs, int stepMs)
{
    if (stepMs <= 0)
        return 0;
    return std::max(0, int(std::trunc(double(durationMs) / double(stepMs))));
}

} // namespace

void FadeIn(ScreenElement& element, int durationMs, int stepMs)
{
    element.setOpacity(0.0f);
    element.setVisible(true);
    element.bringToFront();
    const int steps = stepCount(durationMs, stepMs);
    const double increment = steps > 0 ? (1.0 - double(element.opacity())) / steps : 0.0;
    for (int i = 0; i < steps; ++i) {
        // Re-read each time: a nested handler may have changed the element meanwhile.
        element.setOpacity(float(double(element.opacity()) + increment));
        EventPump();
        Delay(stepMs);
    }
    element.setOpacity(1.0f);
    element.setVisible(true);
}

void FadeOut(ScreenElement& element, int durationMs, int stepMs)
{
    const int steps = stepCount(durationMs, stepMs);
    const double decrement = steps > 0 ? double(element.opacity()) / steps : 0.0;
    for (int i = 0; i < steps; ++i) {
        element.setOpacity(float(double(element.opacity()) - decrement));
        EventPump();
        Delay(stepMs);
    }
    element.setOpacity(0.0f);
    element.setVisible(false);
}

void Delay(int ms)
{
    EventPump();
    QElapsedTimer clock;
    clock.start();
    qint64 elapsed = 0;
    for (;;) {
        if (!WaitForEvent(int(ms - elapsed)))
            return;
        EventPump();
        elapsed = clock.elapsed();
        if (elapsed >= ms)
            return;
    }
}
