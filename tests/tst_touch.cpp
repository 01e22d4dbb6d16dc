#include "core/StationError.h"
#include "screen/ScaleU.h"
#include "support/RecordingGuard.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QPointingDevice>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>
#include <qpa/qwindowsysteminterface_p.h>

#include <functional>
#include <map>

using namespace testsupport;

namespace {

// How a platform plugin delivers a finger or the mouse to the window.
enum class Source {
    // Linux (evdev, libinput, X11, Wayland): touch events; Qt makes mouse events of touch that
    // nobody takes.
    LinuxTouch,
    // Windows' plugin: touch events, and the system's own mouse events for the first finger once
    // it lifts (press-and-hold on, Windows' default; a long press is a right click).
    WindowsAfterLift,
    // The same with press-and-hold off: the system's mouse events follow the first finger from
    // contact on.
    WindowsAtContact,
    Mouse,
};

const char* sourceName(Source s)
{
    switch (s) {
    case Source::LinuxTouch: return "Linux touch";
    case Source::WindowsAfterLift: return "Windows touch, clicks after lift";
    case Source::WindowsAtContact: return "Windows touch, clicks at contact";
    case Source::Mouse: return "mouse";
    }
    return "";
}

// One recording of a gesture: contacts that go down, move, lift or are cancelled, each at its
// time from the start. Played in real time, so that a step falls inside whatever the
// screen is doing then (a fade, a key's flash) as an operator's finger does; each event carries
// its step's time as its timestamp. A step queues its events as a platform plugin does; Qt takes
// them from the queue wherever events run next, inside a handler's fade or flash too. A step
// marked `settled` waits, whatever the clock, until the screen has done with the steps before
// (on a loaded machine a fade may outlast its time): its timestamp stays its own.
class Hand {
public:
    enum When { OnTime, Settled };

    Hand(QWindow& window, Source source, std::function<bool()> screenIdle)
        : window_(window), source_(source), screenIdle_(std::move(screenIdle))
    {
    }

    void down(int finger, QPointF at, int ms, When when = OnTime)
    {
        schedule(ms, when, [=, this](ulong t) { press(finger, at, t); });
    }
    void move(int finger, QPointF to, int ms) { schedule(ms, OnTime, [=, this](ulong t) { moveTo(finger, to, t); }); }
    void up(int finger, int ms, When when = OnTime) { schedule(ms, when, [=, this](ulong t) { lift(finger, t); }); }
    void cancel(int ms) { schedule(ms, OnTime, [this](ulong t) { cancelAll(t); }); }
    void tap(QPointF at, int ms, When when = OnTime, int finger = 0)
    {
        down(finger, at, ms, when);
        up(finger, ms + 50);
    }
    // Starts playing what was recorded.
    void play()
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { next(); });
        clock_.start();
        arm();
    }
    // Every step played and every event it queued taken.
    bool finished() const
    {
        return steps_.empty() && QWindowSystemInterfacePrivate::windowSystemEventsQueued() == 0;
    }

private:
    struct Finger {
        QPointF at;
        ulong since;
        bool primary;
    };

    struct Step {
        When when;
        std::function<void(ulong)> send;
    };

    void schedule(int ms, When when, std::function<void(ulong)> send) { steps_.emplace(ms, Step{when, std::move(send)}); }
    // One timer plays the steps in order.
    void arm()
    {
        if (!steps_.empty())
            timer_.start(int(std::max<qint64>(0, steps_.begin()->first - clock_.elapsed())));
    }
    void next()
    {
        const auto [ms, step] = *steps_.begin();
        if (step.when == Settled && (!screenIdle_() || QWindowSystemInterfacePrivate::windowSystemEventsQueued() > 0)) {
            timer_.start(5);
            return;
        }
        steps_.erase(steps_.begin());
        step.send(start_ + ulong(ms));
        arm();
    }

    static QPointingDevice* touchScreen()
    {
        static QPointingDevice* device = QTest::createTouchDevice();
        return device;
    }

    QWindowSystemInterface::TouchPoint point(int id, const Finger& f, QEventPoint::State state) const
    {
        QWindowSystemInterface::TouchPoint p;
        p.id = id;
        p.state = state;
        p.pressure = state == QEventPoint::State::Released ? 0 : 1;
        const QPointF global = window_.mapToGlobal(f.at);
        // A gloved fingertip's contact patch, centred on the point.
        p.area = QRectF(global - QPointF(6, 6), QSizeF(12, 12));
        const QSizeF screen = window_.screen()->geometry().size();
        p.normalPosition = QPointF(global.x() / screen.width(), global.y() / screen.height());
        return p;
    }

    // Every finger down in one event, `changed` in its new state and the rest stationary.
    void sendTouch(int changed, QEventPoint::State state, ulong t)
    {
        QList<QWindowSystemInterface::TouchPoint> points;
        for (const auto& [id, f] : fingers_)
            points << point(id, f, id == changed ? state : QEventPoint::State::Stationary);
        QWindowSystemInterface::handleTouchEvent<QWindowSystemInterface::AsynchronousDelivery>(&window_, t, touchScreen(), points);
    }

    void sendMouse(QPointF at, QEvent::Type type, Qt::MouseButton button, ulong t, Qt::MouseEventSource source)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons();
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(&window_, t, QPointingDevice::primaryPointingDevice(), at,
                                                 window_.mapToGlobal(at), buttons,
                                                 type == QEvent::MouseMove ? Qt::NoButton : button, type,
                                                 Qt::NoModifier, source);
    }
    void systemMouse(QPointF at, QEvent::Type type, Qt::MouseButton button, ulong t)
    {
        sendMouse(at, type, button, t, Qt::MouseEventSynthesizedBySystem);
    }

    void press(int finger, QPointF at, ulong t)
    {
        if (source_ == Source::Mouse) {
            lastMouse_ = at;
            return sendMouse(at, QEvent::MouseButtonPress, Qt::LeftButton, t, Qt::MouseEventNotSynthesized);
        }
        const bool primary = fingers_.empty();
        fingers_[finger] = {at, t, primary};
        sendTouch(finger, QEventPoint::State::Pressed, t);
        if (primary && source_ == Source::WindowsAtContact)
            systemMouse(at, QEvent::MouseButtonPress, Qt::LeftButton, t);
    }

    void moveTo(int finger, QPointF to, ulong t)
    {
        if (source_ == Source::Mouse) {
            lastMouse_ = to;
            return sendMouse(to, QEvent::MouseMove, Qt::LeftButton, t, Qt::MouseEventNotSynthesized);
        }
        Finger& f = fingers_.at(finger);
        f.at = to;
        sendTouch(finger, QEventPoint::State::Updated, t);
        if (f.primary && source_ == Source::WindowsAtContact)
            systemMouse(to, QEvent::MouseMove, Qt::LeftButton, t);
    }

    void lift(int finger, ulong t)
    {
        if (source_ == Source::Mouse)
            return sendMouse(lastMouse_, QEvent::MouseButtonRelease, Qt::LeftButton, t, Qt::MouseEventNotSynthesized);
        const Finger f = fingers_.at(finger);
        sendTouch(finger, QEventPoint::State::Released, t);
        fingers_.erase(finger);
        if (!f.primary)
            return;
        if (source_ == Source::WindowsAtContact)
            systemMouse(f.at, QEvent::MouseButtonRelease, Qt::LeftButton, t);
        if (source_ == Source::WindowsAfterLift) {
            // Press and hold: a contact held past a second is the right button.
            const Qt::MouseButton button = t - f.since > 1000 ? Qt::RightButton : Qt::LeftButton;
            systemMouse(f.at, QEvent::MouseButtonPress, button, t);
            systemMouse(f.at, QEvent::MouseButtonRelease, button, t);
        }
    }

    void cancelAll(ulong t)
    {
        QWindowSystemInterface::handleTouchCancelEvent<QWindowSystemInterface::AsynchronousDelivery>(&window_, t, touchScreen());
        // The click in progress ends where the finger was.
        for (const auto& [id, f] : fingers_)
            if (f.primary && source_ == Source::WindowsAtContact)
                systemMouse(f.at, QEvent::MouseButtonRelease, Qt::LeftButton, t);
        fingers_.clear();
    }

    QWindow& window_;
    Source source_;
    std::function<bool()> screenIdle_;
    // Every hand's clock starts ten seconds after the last one's: no gesture pairs with the one
    // before, whatever Qt remembers between them.
    static inline ulong lastStart_ = 100000;
    ulong start_ = (lastStart_ += 10000);
    std::map<int, Finger> fingers_;
    QPointF lastMouse_;
    // The steps not yet played, by their time from the start (in the order given at one time).
    std::multimap<int, Step> steps_;
    QElapsedTimer clock_;
    QTimer timer_;
};

// A handler is running while the guard runs one.
class CountingGuard : public RecordingGuard {
public:
    int running = 0;
    void run(const std::function<void()>& handler) noexcept override
    {
        ++running;
        RecordingGuard::run(handler);
        --running;
    }
};

enum class Scene {
    // After a start-up: the tiles shown, no overlay open.
    Tiles,
    // The keypad open, "12" typed.
    Keypad,
    // The settings open.
    Settings,
};

enum class Open { None, Settings, Login };

// The station's screen without a database: a start-up reads the settings (counted), then fails.
struct Station {
    CountingGuard guard;
    int startUps = 0;
    int halts = 0;
    std::unique_ptr<TScale1> screen;

    Station(Scene scene, int fadeMs)
    {
        TScale1::Dependencies services{guard,
                                       [this]() -> StationSettings {
                                           ++startUps;
                                           throw StationError(QStringLiteral("no database here"));
                                       },
                                       [this] { ++halts; }};
        screen = std::make_unique<TScale1>(std::move(services));
        screen->FadeDuration = fadeMs;
        screen->StartupTimer.setInterval(100);
        screen->resize(1920, 1080);
        screen->show();
        screen->StartupTimer.stop();
        (*this)["PanelBtnSettingsBtn"].setVisible(true);
        (*this)["RectUserFG"].setVisible(true);
        if (scene == Scene::Keypad) {
            screen->lblLoginBtnClick();
            for (const char* key : {"lblKeypad1", "lblKeypad2"})
                screen->lblKeypad0Click((*this)[key]);
        }
        if (scene == Scene::Settings)
            screen->lblSettingsClick();
        screen->ensureLayout();
    }

    ScreenElement& operator[](const char* name) const { return screen->tree().element(QLatin1String(name)); }
    QPointF centre(const char* name) const { return (*this)[name].bounds().center(); }
    QString userId() const { return screen->tree().get<TLabel>(QStringLiteral("LblUserID")).text(); }
    Open open() const
    {
        const auto shown = [&](const char* name) { return (*this)[name].visible() && (*this)[name].opacity() == 1.0f; };
        return shown("PanelSettings") ? Open::Settings : shown("PanelLogin") ? Open::Login : Open::None;
    }
    // Nothing left to run: the gesture played and taken, no handler running, no start-up waiting.
    bool settled(const Hand& hand) const
    {
        return hand.finished() && guard.running == 0 && !screen->StartupTimer.isActive();
    }
};

struct Outcome {
    QString userId;
    Open open = Open::None;
    int startUps = 0;
    int halts = 0;
};

struct Gesture {
    QString name;
    Scene scene;
    bool touchOnly;
    std::function<void(Hand&, const Station&)> record;
    // What the screen shows after it; `paired` says whether the platform's rule for this source
    // makes the gesture's two taps one double tap.
    std::function<Outcome(bool paired)> outcome;
    // The distance between the two taps of a double tap, for the pairing rule; -1: no double tap.
    int apart = -1;
    // Shorter fades than the station's keep the table quick.
    int fadeMs = 100;
};

// The two taps of a double tap on `element`, the second `apart` pixels off the first. On a tile
// or a key it comes 250 ms after the first, once the first one's fade or flash has ended, so two
// taps show as two. On the settings panel's buttons it comes 150 ms after the first, inside the
// panel's fade-out at the station's own pace, so that it lands on the button as a second tap does
// there (a busy machine only makes that fade longer).
Gesture doubleTap(const char* element, Scene scene, int apart, std::function<Outcome(bool)> outcome)
{
    const bool onSettings = scene == Scene::Settings;
    return {QStringLiteral("double tap on %1, %2 px apart").arg(QLatin1String(element)).arg(apart), scene, false,
            [=](Hand& hand, const Station& s) {
                const QPointF at = s.centre(element);
                hand.tap(at, 0);
                hand.tap(at + QPointF(apart, apart / 2), onSettings ? 150 : 250, onSettings ? Hand::OnTime : Hand::Settled);
            },
            std::move(outcome), apart, onSettings ? 250 : 100};
}

std::vector<Gesture> gestures()
{
    const auto fixed = [](Outcome o) { return [o](bool) { return o; }; };
    std::vector<Gesture> g{
        {"tap on Login", Scene::Tiles, false, [](Hand& h, const Station& s) { h.tap(s.centre("lblLoginBtn"), 0); },
         fixed({"", Open::Login})},
        {"tap on a digit", Scene::Keypad, false, [](Hand& h, const Station& s) { h.tap(s.centre("lblKeypad5"), 0); },
         fixed({"125", Open::Login})},
        {"slide within a digit key", Scene::Keypad, false,
         [](Hand& h, const Station& s) {
             h.down(0, s.centre("lblKeypad5"), 0);
             h.move(0, s.centre("lblKeypad5") + QPointF(30, 15), 60);
             h.up(0, 140);
         },
         fixed({"125", Open::Login})},
        {"slide from one key onto the next", Scene::Keypad, false,
         [](Hand& h, const Station& s) {
             h.down(0, s.centre("lblKeypad4"), 0);
             h.move(0, s.centre("lblKeypad5"), 80);
             h.up(0, 160);
         },
         fixed({"12", Open::Login})},
        {"long press on Login", Scene::Tiles, false,
         [](Hand& h, const Station& s) {
             h.down(0, s.centre("lblLoginBtn"), 0);
             h.up(0, 1500);
         },
         fixed({"", Open::Login})},
        {"two taps on Settings one second apart at one point", Scene::Tiles, false,
         [](Hand& h, const Station& s) {
             h.tap(s.centre("lblSettings"), 0);
             h.tap(s.centre("lblSettings"), 1000, Hand::Settled);
         },
         fixed({"", Open::None})},
        {"two taps on Settings 60 px apart", Scene::Tiles, false,
         [](Hand& h, const Station& s) {
             h.tap(s.centre("lblSettings"), 0);
             h.tap(s.centre("lblSettings") + QPointF(60, 0), 250, Hand::Settled);
         },
         fixed({"", Open::None})},
        {"two fingers typing 3 and 4, the first lifted first", Scene::Keypad, true,
         [](Hand& h, const Station& s) {
             h.down(0, s.centre("lblKeypad3"), 0);
             h.down(1, s.centre("lblKeypad4"), 40);
             h.up(0, 90);
             h.up(1, 130, Hand::Settled);
         },
         fixed({"1234", Open::Login})},
        {"two fingers typing 3 and 4, the second lifted first", Scene::Keypad, true,
         [](Hand& h, const Station& s) {
             h.down(0, s.centre("lblKeypad3"), 0);
             h.down(1, s.centre("lblKeypad4"), 40);
             h.up(1, 90);
             h.up(0, 130, Hand::Settled);
         },
         fixed({"1243", Open::Login})},
        {"tap on Login beside a palm resting on the weight", Scene::Tiles, true,
         [](Hand& h, const Station& s) {
             h.down(0, s.centre("lblWeight"), 0);
             h.tap(s.centre("lblLoginBtn"), 100, Hand::OnTime, 1);
             h.up(0, 400);
         },
         fixed({"", Open::Login})},
        {"a second finger on Settings while the first is down", Scene::Tiles, true,
         [](Hand& h, const Station& s) {
             h.down(0, s.centre("lblSettings"), 0);
             h.down(1, s.centre("lblSettings") + QPointF(8, 4), 30);
             h.up(0, 60);
             h.up(1, 300, Hand::Settled);
         },
         fixed({"", Open::None})},
        {"cancelled touch on a digit", Scene::Keypad, true,
         [](Hand& h, const Station& s) {
             h.down(0, s.centre("lblKeypad5"), 0);
             h.cancel(100);
         },
         fixed({"12", Open::Login})},
        {"cancelled touch on Shutdown", Scene::Settings, true,
         [](Hand& h, const Station& s) {
             h.down(0, s.centre("LblShutdown"), 0);
             h.cancel(100);
         },
         fixed({"", Open::Settings})},
    };
    // The distance rule on one tile at every distance; on the other elements where the mouse's
    // rule and a finger's differ most.
    for (int apart : {0, 3, 8, 15})
        g.push_back(doubleTap("lblSettings", Scene::Tiles, apart,
                              [](bool paired) { return Outcome{"", paired ? Open::Settings : Open::None}; }));
    for (int apart : {0, 15}) {
        g.push_back(doubleTap("lblKeypad5", Scene::Keypad, apart, fixed({"1255", Open::Login})));
        g.push_back(doubleTap("lblKeypadStar", Scene::Keypad, apart, fixed({"", Open::Login})));
        g.push_back(doubleTap("lblLoginBtn", Scene::Tiles, apart,
                              [](bool paired) { return Outcome{"", paired ? Open::Login : Open::None}; }));
        g.push_back(doubleTap("LblShutdown", Scene::Settings, apart,
                              [](bool paired) { return Outcome{"", Open::None, 0, paired ? 1 : 2}; }));
    }
    // Restart takes seconds: one row, where a gloved finger's double tap and the mouse's differ.
    g.push_back(doubleTap("LblRestart", Scene::Settings, 15,
                          [](bool paired) { return Outcome{"", Open::None, paired ? 1 : 2}; }));
    return g;
}

} // namespace

Q_DECLARE_METATYPE(Source)

class tst_Touch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { home_ = std::make_unique<PrivateHome>(); }
    void gestures_data();
    void gestures();

private:
    std::unique_ptr<PrivateHome> home_;
};

void tst_Touch::gestures_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<int>("gesture");
    const auto all = ::gestures();
#if defined(Q_OS_WIN)
    // The whole table runs on Linux, Windows' deliveries included. Under Windows' own settings
    // (its double-click time and distance) the rows where they decide, in Windows' ways and the
    // mouse's.
    const Source sources[] = {Source::WindowsAfterLift, Source::WindowsAtContact, Source::Mouse};
    const QStringList underWindows{"tap on Login",
                                   "two taps on Settings one second apart at one point",
                                   "a second finger on Settings while the first is down",
                                   "cancelled touch on Shutdown",
                                   "double tap on lblSettings, 0 px apart",
                                   "double tap on lblSettings, 15 px apart",
                                   "double tap on LblShutdown, 0 px apart",
                                   "double tap on LblShutdown, 15 px apart"};
#else
    const Source sources[] = {Source::LinuxTouch, Source::WindowsAfterLift, Source::WindowsAtContact, Source::Mouse};
#endif
    for (Source source : sources) {
        for (size_t i = 0; i < all.size(); ++i) {
#if defined(Q_OS_WIN)
            if (!underWindows.contains(all[i].name))
                continue;
#endif
            // The mouse has no second finger to cancel or rest; its double clicks are tested
            // where its own distance decides: on the spot, and well beyond it.
            if (source == Source::Mouse && (all[i].touchOnly || (all[i].apart > 0 && all[i].apart < 15)))
                continue;
            QTest::addRow("%s: %s", sourceName(source), qPrintable(all[i].name)) << source << int(i);
        }
    }
}

// Each gesture as the platform layer delivers it; what the screen's own objects show after it.
// A double tap acts once, except on the keys that type; the taps of two fingers never pair;
// a cancelled touch does nothing; the mouse events made from touch are not taken twice.
void tst_Touch::gestures()
{
    QFETCH(Source, source);
    QFETCH(int, gesture);
    const Gesture g = ::gestures()[size_t(gesture)];
    Station s(g.scene, g.fadeMs);
    QVERIFY(QTest::qWaitForWindowExposed(s.screen.get()));
    QWindow& window = *s.screen->windowHandle();
    const qreal mouseDistance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
    // A gloved finger's two taps of a double tap land up to 15 px apart; the mouse's as the
    // platform says.
    const bool paired = g.apart >= 0 && g.apart <= (source == Source::Mouse ? mouseDistance : 15);

    Hand hand(window, source, [&] { return s.guard.running == 0; });
    g.record(hand, s);
    hand.play();
    QTRY_VERIFY_WITH_TIMEOUT(s.settled(hand), 20000);

    const Outcome want = g.outcome(paired);
    QCOMPARE(s.userId(), want.userId);
    QCOMPARE(int(s.open()), int(want.open));
    QCOMPARE(s.startUps, want.startUps);
    QCOMPARE(s.halts, want.halts);
    QCOMPARE(s.guard.errors.size(), want.startUps);
}

QTEST_MAIN(tst_Touch)
#include "tst_touch.moc"
