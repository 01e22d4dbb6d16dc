#include "picture/client/PictureDecoding.h"
#include "screen/ScaleU.h"
#include "screen/StationLayout.h"
#include "support/RecordingGuard.h"
#include "support/ServerFaults.h"
#include "support/TestSupport.h"
#include "transitions/Code1.h"

#include <QFile>
#include <QPointingDevice>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <optional>
#include <qpa/qwindowsysteminterface.h>
#include <atomic>
#include <thread>

using namespace testsupport;

namespace {

// One station screen on the offscreen platform at a given size, against the test database.
struct Station {
    RecordingGuard guard;
    int halts = 0;
    // Settings are read once at each connect: this counts the start-ups that reached the database.
    int connects = 0;
    // The logo decodes, and the size in device pixels asked for by the last.
    int decodes = 0;
    QSize decodedFor;
    // Told as each decoding starts, before the picture's first piece reaches it.
    std::function<void()> decodingStarts;
    // What each start-up that reached the logo recorded.
    std::vector<StartUpRecord> startUps;
    std::unique_ptr<TScale1> screen;

    explicit Station(QSize size = {1920, 1080}, bool startUp = false)
    {
        TScale1::Dependencies services{guard,
                                   [this] {
                                       ++connects;
                                       return testDbSettings();
                                   },
                                   [this] { ++halts; }};
        services.startedUp = [this](const StartUpRecord& r) { startUps.push_back(r); };
        services.startLogoDecoding = [this](QSize size) {
            ++decodes;
            decodedFor = size;
            if (decodingStarts)
                decodingStarts();
            return std::make_unique<PictureDecoding>(size);
        };
        screen = std::make_unique<TScale1>(std::move(services));
        screen->resize(size);
        screen->show();
        if (!startUp)
            screen->StartupTimer.stop();
    }
    ScreenElement& operator[](const char* name) const { return screen->tree().element(QLatin1String(name)); }
    TLabel& label(const char* name) const { return screen->tree().get<TLabel>(QLatin1String(name)); }
    TRectangle& rect(const char* name) const { return screen->tree().get<TRectangle>(QLatin1String(name)); }
    QString userId() const { return label("LblUserID").text(); }
    qint64 digits() const { return label("LblUserID").tag(); }

    void tap(const char* name)
    {
        screen->ensureLayout();
        const QPoint p = (*this)[name].bounds().center().toPoint();
        // A tap, as Qt delivers it: the handler runs inside the release.
        QTest::mousePress(screen.get(), Qt::LeftButton, {}, p);
        QTest::mouseRelease(screen.get(), Qt::LeftButton, {}, p);
    }
    void key(int key, const QString& text, Qt::KeyboardModifiers mods = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QCoreApplication::sendEvent(screen.get(), &press);
    }
    // Waits (with events flowing) until the start-up sequence has shown the "Login" tile.
    bool waitUntilRunning(int ms = 15000)
    {
        return QTest::qWaitFor([&] { return (*this)["RectUserFG"].visible() && (*this)["RectUserFG"].opacity() == 1.0f; }, ms);
    }
};

// Calls `seen` before each paint of a widget: what the screen is about to show.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget& widget, std::function<void()> seen) : seen_(std::move(seen)) { widget.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            seen_();
        return false;
    }

private:
    std::function<void()> seen_;
};

bool samePicture(const QImage& a, const QImage& b)
{
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

const char* const kStaged[] = {"lblWeight", "RectLogoTorvane", "PanelBtnSettingsBtn", "RectLogoDB", "RectUserFG"};

// Which overlay is open, before and after a key.
enum class Open { None, Settings, Login };
// What a key does beyond the overlays.
enum class Action { None, Halt, Restart };

} // namespace

Q_DECLARE_METATYPE(Open)
Q_DECLARE_METATYPE(Action)

class tst_Screen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { home_ = std::make_unique<PrivateHome>(); }
    void init() { resetLogoTable(); }
    void resetLeavesOnlyTheStaticFrame();
    void overlaysFadeInFiveEvenSteps();
    void startUpComesUpInStages();
    void unreachableDatabaseStopsTheStartUpAndRestartRetries();
    void tapsDuringAFreezeAreDropped();
    void restartAfterSuccessReconnectsAndRefetches();
    void everyStartUpIsRecorded();
    void logoIsDecodedForItsCellAndAgainWhenTheCellChanges();
    void emptyLogoShowsTheGreyFace();
    void undecodableLogoStopsBeforeTheLogosChange();
    void overlaysOpenOneAtATime();
    void secondTapDuringTheFadeInLeavesTheOverlayOpen();
    void overlayGeometryAndFonts_data();
    void overlayGeometryAndFonts();
    void paintedDigitScalesWithTheScreen();
    void keypad_data();
    void keypad();
    void queuedKeysLandInOrder_data();
    void queuedKeysLandInOrder();
    void keyFlashesWhileItIsHeld();
    void closeDuringAFlashRunsNested();
    void reopeningClearsTheField();
    void editedLayoutFailsByName_data();
    void editedLayoutFailsByName();
    void doubleTaps_data();
    void doubleTaps();
    void keys_data();
    void keys();
    void heldKeyRepeatsUntilFourDigits();
    void heldKeyDoesNotNest();
    void shutdownFadesOutInOrderThenHalts();

private:
    std::unique_ptr<PrivateHome> home_;
};

void tst_Screen::resetLeavesOnlyTheStaticFrame()
{
    Station s;
    for (const char* name : {"lblWeight", "RectLogoTorvane", "RectLogoDB", "PanelSettings", "PanelBtnSettingsBtn", "PanelLogin", "RectUserFG"})
        QVERIFY2(!s[name].visible(), name);
    QCOMPARE(s.label("lblWeight").text(), QStringLiteral("----"));
    QVERIFY(s["RectLogoBG"].visible() && s["RectUserBG"].visible());
    QVERIFY(!s.screen->FDConnection1.connected());
}

// The station's fades take a quarter of a second in five even steps, and each step reaches the
// screen: what every paint of an opening overlay shows.
void tst_Screen::overlaysFadeInFiveEvenSteps()
{
    Station s;
    std::vector<float> painted;
    PaintWatch watch(*s.screen, [&] {
        const ScreenElement& panel = s["PanelSettings"];
        if (panel.visible() && (painted.empty() || painted.back() != panel.opacity()))
            painted.push_back(panel.opacity());
    });
    s.screen->lblSettingsClick();
    QTRY_VERIFY(!painted.empty() && painted.back() == 1.0f);
    if (painted.front() == 0.0f)
        painted.erase(painted.begin());
    const std::vector<float> steps{0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    QCOMPARE(painted.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        QVERIFY2(std::abs(painted[i] - steps[i]) < 1e-5f, qPrintable(QString::number(painted[i])));
}

void tst_Screen::startUpComesUpInStages()
{
    Station s({1920, 1080}, true);
    QVERIFY(s.screen->StartupTimer.isActive());
    QCOMPARE(s.screen->StartupTimer.interval(), 1000);
    // Sample the staged elements while the sequence runs (its fades keep events flowing).
    std::map<QString, int> shownAt, hiddenAt;
    int sample = 0;
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        ++sample;
        for (const char* name : kStaged) {
            if (s[name].visible() && !shownAt.count(name))
                shownAt[name] = sample;
            if (!s[name].visible() && shownAt.count(name) && !hiddenAt.count(name))
                hiddenAt[name] = sample;
        }
    });
    sampler.start();
    QVERIFY(s.waitUntilRunning());
    sampler.stop();
    QVERIFY(!s.screen->StartupTimer.isActive());
    QVERIFY(s.guard.errors.isEmpty());
    QVERIFY(shownAt["lblWeight"] <= shownAt["RectLogoTorvane"]);
    QVERIFY(shownAt["RectLogoTorvane"] < shownAt["PanelBtnSettingsBtn"]);
    QVERIFY(shownAt["PanelBtnSettingsBtn"] < hiddenAt["RectLogoTorvane"]);
    QVERIFY(hiddenAt["RectLogoTorvane"] <= shownAt["RectLogoDB"]);
    QVERIFY(shownAt["RectLogoDB"] < shownAt["RectUserFG"]);

    // The database logo replaced the built-in one.
    QVERIFY(samePicture(s.rect("RectLogoDB").fillPicture(), decodeLogoPicture(ownerLogo())));
    QVERIFY(!s["RectLogoTorvane"].visible());
    QCOMPARE(s["RectLogoDB"].opacity(), 1.0f);
    QCOMPARE(s.label("lblWeight").text(), QStringLiteral("----"));
    QVERIFY(s.screen->FDConnection1.connected() && s.screen->QLogo.active());
}

void tst_Screen::unreachableDatabaseStopsTheStartUpAndRestartRetries()
{
#if defined(Q_OS_WIN)
    QSKIP("under wine, libpq reads the server's address from the Unix side's environment");
#endif
    const QByteArray host = qgetenv("PGHOST");
    qputenv("PGHOST", "/nonexistent-socket-dir");
    Station s({1920, 1080}, true);
    QVERIFY(QTest::qWaitFor([&] { return !s.guard.errors.isEmpty(); }, 10000));
    QVERIFY2(s.guard.errors[0].startsWith(QStringLiteral("[FireDAC][Phys][ODBC]")), qPrintable(s.guard.errors[0]));
    QVERIFY(s["lblWeight"].visible() && s["RectLogoTorvane"].visible() && s["PanelBtnSettingsBtn"].visible());
    QVERIFY(!s["RectUserFG"].visible() && !s["RectLogoDB"].visible());
    QVERIFY(!s.screen->StartupTimer.isActive());

    // The database is back; "Settings" then "Restart" runs the whole sequence again.
    qputenv("PGHOST", host);
    s.tap("lblSettings");
    QVERIFY(s["PanelSettings"].visible());
    s.tap("LblRestart");
    QVERIFY(s.waitUntilRunning());
    QCOMPARE(s.guard.errors.size(), 1);
    QVERIFY(samePicture(s.rect("RectLogoDB").fillPicture(), decodeLogoPicture(ownerLogo())));
}

// Taps made while a database call holds the screen's thread (another session holds the logo
// table) were made on a screen the operator could not see change: they are dropped once the call
// returns, not carried out on what the screen shows then. Here a tap on "Settings" and one where
// "Shutdown" appears once Settings is open, delivered as a touch screen's driver delivers them,
// from another thread while the screen's is held.
void tst_Screen::tapsDuringAFreezeAreDropped()
{
    Station s({1920, 1080}, false);
    s.screen->ensureLayout();
    QWindow* window = s.screen->windowHandle();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QSizeF screenSize = window->screen()->geometry().size();
    QList<QPointF> spots;
    for (const char* name : {"lblSettings", "LblShutdown"})
        spots << window->mapToGlobal(s[name].bounds().center());
    QPointingDevice* touchScreen = QTest::createTouchDevice();
    const auto touch = [&](int id, QPointF global, QEventPoint::State state) {
        QWindowSystemInterface::TouchPoint p;
        p.id = id;
        p.state = state;
        p.pressure = state == QEventPoint::State::Released ? 0 : 1;
        p.area = QRectF(global - QPointF(6, 6), QSizeF(12, 12));
        p.normalPosition = QPointF(global.x() / screenSize.width(), global.y() / screenSize.height());
        QWindowSystemInterface::handleTouchEvent<QWindowSystemInterface::AsynchronousDelivery>(window, touchScreen, {p});
    };

    TableLock lock;
    std::atomic<bool> tapped = false;
    std::thread hand([&] {
        for (int i = 0; i < 6000 && lock.waiting() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (lock.waiting() > 0) {
            int id = 1;
            for (const QPointF at : spots) {
                touch(id, at, QEventPoint::State::Pressed);
                touch(id, at, QEventPoint::State::Released);
                ++id;
            }
            tapped = true;
        }
        lock.release();
    });
    const Deadline deadline(std::chrono::seconds(90), [&] { lock.release(); });
    s.screen->StartupTimer.start();
    const bool running = s.waitUntilRunning(60000);
    hand.join();
    QVERIFY(tapped);
    QVERIFY(running);
    QVERIFY(s.guard.errors.isEmpty());
    QVERIFY(!s["PanelSettings"].visible());
    QCOMPARE(s.halts, 0);
    // The screen takes taps again at once.
    s.tap("lblSettings");
    QVERIFY(s["PanelSettings"].visible());
}

// Each start-up that reached the logo tells what its steps took and what logo it brought, the
// database's empty picture too; one that failed tells nothing.
void tst_Screen::everyStartUpIsRecorded()
{
    Station s({1920, 1080}, true);
    QVERIFY(s.waitUntilRunning());
    QCOMPARE(s.startUps.size(), size_t(1));
    const StartUpRecord& first = s.startUps[0];
    QCOMPARE(first.logoBytes, qint64(ownerLogo().size()));
    QCOMPARE(first.logoFormat, QStringLiteral("PNG"));
    QVERIFY(first.connectMs >= 0 && first.queryMs >= 0 && first.decodeMs >= 0);
    QVERIFY2(first.totalMs >= first.connectMs + first.queryMs + first.decodeMs, qPrintable(QString::number(first.totalMs)));

    putLogo({}, 7, true);
    s.tap("lblSettings");
    s.tap("LblRestart");
    QVERIFY(s.waitUntilRunning());
    QCOMPARE(s.startUps.size(), size_t(2));
    QCOMPARE(s.startUps[1].logoBytes, qint64(-1));
    QCOMPARE(s.startUps[1].logoFormat, QStringLiteral("none"));

    runSql("drop table voskardt.logos");
    s.tap("lblSettings");
    s.tap("LblRestart");
    QVERIFY(QTest::qWaitFor([&] { return !s.guard.errors.isEmpty(); }, 15000));
    QCOMPARE(s.startUps.size(), size_t(2));
}

// A logo larger than its cell is decoded at the cell's size in device pixels; a new window size
// decodes it again, once however many resizes come before the screen settles, from the bytes the
// query fetched (the database is not asked again).
void tst_Screen::logoIsDecodedForItsCellAndAgainWhenTheCellChanges()
{
    putLogo(encode(quadrants(3000, 2000), "png"));
    Station s({1920, 1080}, true);
    QVERIFY(s.waitUntilRunning());
    const auto cell = [&] {
        const QSizeF size = s["RectLogoDB"].bounds().size();
        return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
    };
    QCOMPARE(s.decodes, 1);
    QCOMPARE(s.decodedFor, cell());
    QCOMPARE(s.rect("RectLogoDB").fillPicture().size(), cell());

    s.screen->resize(1280, 720);
    s.screen->resize(1024, 768);
    QTRY_COMPARE(s.decodes, 2);
    QCOMPARE(s.decodedFor, cell());
    QCOMPARE(s.rect("RectLogoDB").fillPicture().size(), cell());
    QTest::qWait(200);
    QCOMPARE(s.decodes, 2);
    QCOMPARE(s.connects, 1);
    QVERIFY(s.guard.errors.isEmpty());
}

void tst_Screen::restartAfterSuccessReconnectsAndRefetches()
{
    Station s({1920, 1080}, true);
    QVERIFY(s.waitUntilRunning());
    const QImage newLogo = quadrants(20, 10);
    putLogo(encode(newLogo, "png"));
    // A large logo must never be held twice: by the time the new picture starts arriving, the
    // station holds nothing of the old one's bytes (this copy is then their only owner).
    QByteArray oldBytes = *s.screen->QLogo.current()->LOGO_DATA;
    std::optional<bool> oldStillHeld;
    s.decodingStarts = [&] { oldStillHeld = !oldBytes.isDetached(); };

    // Sampled while the restart runs: at some point of its pause the connection is closed and
    // only the static frame is left.
    bool pauseSeen = false;
    QTimer sampler;
    sampler.setInterval(100);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const bool frameOnly = std::none_of(std::begin(kStaged), std::end(kStaged), [&](const char* n) { return s[n].visible(); });
        pauseSeen = pauseSeen || (frameOnly && !s.screen->FDConnection1.connected());
    });
    s.screen->lblSettingsClick();
    sampler.start();
    s.screen->LblRestartClick();
    sampler.stop();
    QVERIFY(s.screen->StartupTimer.isActive());
    QVERIFY(pauseSeen);
    QVERIFY(s.waitUntilRunning());
    QVERIFY(s.screen->FDConnection1.connected());
    QVERIFY(samePicture(s.rect("RectLogoDB").fillPicture(), newLogo));
    QCOMPARE(oldStillHeld, std::optional<bool>(false));
    QVERIFY(s.guard.errors.isEmpty());
}

void tst_Screen::emptyLogoShowsTheGreyFace()
{
    deleteLogo(7);
    Station s({1920, 1080}, true);
    QVERIFY(s.waitUntilRunning());
    QVERIFY(s.guard.errors.isEmpty());
    const QImage picture = s.rect("RectLogoDB").fillPicture();
    // Cleared at the built-in picture's size: nothing of its own shows, the grey face does.
    QCOMPARE(picture.size(), QSize(300, 360));
    QCOMPARE(picture.pixelColor(150, 180).alpha(), 0);
    QVERIFY(s["RectLogoBG"].visible());
}

void tst_Screen::undecodableLogoStopsBeforeTheLogosChange()
{
    putLogo("just some text, not a picture");
    Station s({1920, 1080}, true);
    QVERIFY(QTest::qWaitFor([&] { return !s.guard.errors.isEmpty(); }, 10000));
    QCOMPARE(s.guard.errors, QStringList{QStringLiteral("Loading bitmap failed.")});
    QVERIFY(s["RectLogoTorvane"].visible());
    QVERIFY(!s["RectLogoDB"].visible() && !s["RectUserFG"].visible());
}

void tst_Screen::overlaysOpenOneAtATime()
{
    Station s;
    s.screen->lblSettingsClick();
    QVERIFY(s["PanelSettings"].visible() && !s["PanelLogin"].visible());
    s.screen->lblSettingsClick();
    QVERIFY(!s["PanelSettings"].visible());

    s.screen->lblLoginBtnClick();
    QVERIFY(s["PanelLogin"].visible());
    s.screen->lblKeypad0Click(s.label("lblKeypad4"));
    // Settings over an open keypad: the keypad goes first, its digits stay until it reopens.
    s.screen->lblSettingsClick();
    QVERIFY(!s["PanelLogin"].visible() && s["PanelSettings"].visible());
    QCOMPARE(s.userId(), QStringLiteral("4"));
    // And the other way round, which also clears the field.
    s.screen->lblLoginBtnClick();
    QVERIFY(s["PanelLogin"].visible() && !s["PanelSettings"].visible());
    QCOMPARE(s.userId(), QString());
    QCOMPARE(s.digits(), 0);
    // The overlay opened last is drawn on top.
    QCOMPARE(s.screen->tree().root().children().back()->name(), QStringLiteral("PanelLogin"));
}

void tst_Screen::secondTapDuringTheFadeInLeavesTheOverlayOpen()
{
    Station s;
    // The "Settings" tile takes taps once the start-up has shown it.
    s["PanelBtnSettingsBtn"].setVisible(true);
    bool nestedClosed = false;
    QTimer::singleShot(0, [&] {
        s.tap("lblSettings");
        nestedClosed = !s["PanelSettings"].visible();
    });
    s.tap("lblSettings");
    QVERIFY(nestedClosed);
    QVERIFY(s["PanelSettings"].visible());
    QCOMPARE(s["PanelSettings"].opacity(), 1.0f);
}

void tst_Screen::overlayGeometryAndFonts_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("base");
    QTest::addColumn<QRectF>("overlay");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << 40.0 << QRectF(483.996, 139.191, 952.005, 800.778);
    QTest::newRow("1280x1024") << QSize(1280, 1024) << 40.0 * 1280 / 1920 << QRectF(323.997, 132.181, 632.003, 758.789);
    QTest::newRow("3840x2160") << QSize(3840, 2160) << 80.0 << QRectF();
    QTest::newRow("1536x864 (125 %)") << QSize(1536, 864) << 32.0 << QRectF();
}

void tst_Screen::overlayGeometryAndFonts()
{
    QFETCH(QSize, size);
    QFETCH(double, base);
    QFETCH(QRectF, overlay);
    Station s(size);
    s.screen->ensureLayout();
    for (const char* name : {"PanelSettings", "PanelLogin"}) {
        const auto& o = s[name];
        if (!overlay.isNull()) {
            QVERIFY(std::abs(o.position().x() - overlay.x()) < 0.001);
            QVERIFY(std::abs(o.position().y() - overlay.y()) < 0.001);
            QVERIFY(std::abs(o.size().width() - overlay.width()) < 0.001);
            QVERIFY(std::abs(o.size().height() - overlay.height()) < 0.001);
        }
        // Always over the weight rows B to D, leaving the top row and the "Settings" row free.
        QVERIFY(std::abs(o.bounds().top() - (s["PanelA1"].bounds().height() + 9)) < 0.001);
        QVERIFY(o.bounds().bottom() < s["PanelBtnSettings"].bounds().top());
    }
    const auto approximately = [](float a, double b) { return std::abs(double(a) - b) < 1e-3; };
    for (const char* name : {"LblShutdown", "LblRestart", "lblSettings"})
        QVERIFY2(approximately(s.label(name).fontSize(), base), name);
    QVERIFY(approximately(s.label("lblWeight").fontSize(), base * 10));
    QVERIFY(approximately(s["lblWeight"].margins().bottom, base * 2.5));
    for (const char* name : {"lblKeypad0", "lblKeypad7", "LblKeypad8", "lblKeypadStar", "lblKeypadPound", "LblUserID"})
        QVERIFY2(approximately(s.label(name).fontSize(), base * 2), name);
    QCOMPARE(s.label("lblLoginBtn").fontSize(), 80.0f);
}

// The glyph as painted, not only the stored font size: at 1280 × 1024 a keypad digit is 2/3 as
// tall as at 1920 × 1080 (the smaller of the two size ratios).
void tst_Screen::paintedDigitScalesWithTheScreen()
{
    const auto glyphHeight = [](QSize size) {
        Station s(size);
        s.screen->lblLoginBtnClick();
        s.screen->ensureLayout();
        const QImage shot = s.screen->grab().toImage();
        // Inside the key, clear of its outline: the rows that hold a light pixel of the digit.
        const QRect key = s["lblKeypad5"].bounds().toAlignedRect().adjusted(8, 8, -8, -8);
        int top = -1, bottom = -1;
        for (int y = key.top(); y <= key.bottom(); ++y) {
            for (int x = key.left(); x <= key.right(); ++x) {
                if (qGray(shot.pixel(x, y)) > 128) {
                    top = top < 0 ? y : top;
                    bottom = y;
                    break;
                }
            }
        }
        return top < 0 ? 0 : bottom - top + 1;
    };
    const int design = glyphHeight({1920, 1080});
    const int smaller = glyphHeight({1280, 1024});
    QVERIFY2(design > 30, qPrintable(QString::number(design)));
    // Fonts are hinted to whole pixels, differently per font and platform.
    QVERIFY2(std::abs(smaller - design * 2.0 / 3.0) <= 2,
             qPrintable(QStringLiteral("%1 px at 1280 x 1024 against %2 px at 1920 x 1080").arg(smaller).arg(design)));
}

void tst_Screen::keypad_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected");
    QTest::newRow("five digits keep four") << "12345" << "1234";
    QTest::newRow("backspace on empty") << "<" << "";
    QTest::newRow("backspace after 12") << "12<" << "1";
    QTest::newRow("correct the last digit") << "1234<9" << "1239";
    QTest::newRow("all the way back") << "90<<<7" << "7";
}

void tst_Screen::keypad()
{
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    Station s;
    s.screen->lblLoginBtnClick();
    for (QChar k : keys) {
        if (k == '<')
            s.tap("lblKeypadStar");
        else
            s.tap(k == '8' ? "LblKeypad8" : qPrintable(QStringLiteral("lblKeypad%1").arg(k)));
    }
    QCOMPARE(s.userId(), expected);
    QCOMPARE(s.digits(), qint64(expected.size()));
    for (int d = 0; d <= 9; ++d)
        QCOMPARE(s.rect(qPrintable(QStringLiteral("RectKeypad%1").arg(d))).fillColor(), QColor(0xFF000000u));
    QCOMPARE(s.rect("RectKeypadStar").fillColor(), QColor(0xFF000000u));
}

// Taps and key presses already queued before the first is handled (a burst from the keyboard, an
// operator faster than a busy screen): each lands in the order it was made, the later ones running
// nested in the earlier ones' flashes.
void tst_Screen::queuedKeysLandInOrder_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected");
    QTest::newRow("four digits") << "1234" << "1234";
    QTest::newRow("five digits keep the first four") << "98765" << "9876";
    QTest::newRow("a correction") << "12<3" << "13";
    QTest::newRow("deletions and digits") << "7<<58" << "58";
}

void tst_Screen::queuedKeysLandInOrder()
{
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    for (const bool taps : {false, true}) {
        Station s;
        s.screen->lblLoginBtnClick();
        s.screen->ensureLayout();
        for (QChar k : keys) {
            if (taps) {
                const char* name = k == '<' ? "lblKeypadStar" : k == '8' ? "LblKeypad8" : nullptr;
                const QString digit = QStringLiteral("lblKeypad%1").arg(k);
                const QPointF p = s[name ? name : qPrintable(digit)].bounds().center();
                for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                    QCoreApplication::postEvent(s.screen.get(),
                                                new QMouseEvent(type, p, s.screen->mapToGlobal(p), Qt::LeftButton,
                                                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                                Qt::NoModifier));
            } else {
                const int key = k == '<' ? int(Qt::Key_Backspace) : int(Qt::Key_0) + k.digitValue();
                QCoreApplication::postEvent(s.screen.get(), new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier,
                                                                          k == '<' ? QStringLiteral("\b") : QString(k)));
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(s.userId(), expected, 5000);
        QTest::qWait(200);
        QCOMPARE(s.userId(), expected);
        QVERIFY(s.guard.errors.isEmpty());
    }
}

void tst_Screen::keyFlashesWhileItIsHeld()
{
    Station s;
    s.screen->lblLoginBtnClick();
    QColor during, starDuring;
    QTimer::singleShot(0, [&] { during = s.rect("RectKeypad5").fillColor(); });
    s.tap("lblKeypad5");
    QCOMPARE(during, QColor(0xFF006400u));
    QCOMPARE(s.rect("RectKeypad5").fillColor(), QColor(0xFF000000u));
    QTimer::singleShot(0, [&] { starDuring = s.rect("RectKeypadStar").fillColor(); });
    s.tap("lblKeypadStar");
    QCOMPARE(starDuring, QColor(0xFF006400u));
}

void tst_Screen::closeDuringAFlashRunsNested()
{
    Station s;
    s.screen->lblLoginBtnClick();
    s.tap("lblKeypad1");
    bool overlayGoneWhileLit = false;
    QTimer::singleShot(0, [&] {
        s.tap("lblKeypadPound");
        overlayGoneWhileLit = !s["PanelLogin"].visible() && s.rect("RectKeypad2").fillColor() == QColor(0xFF006400u);
    });
    s.tap("lblKeypad2");
    QVERIFY(overlayGoneWhileLit);
    QCOMPARE(s.rect("RectKeypad2").fillColor(), QColor(0xFF000000u));
    QCOMPARE(s.userId(), QStringLiteral("12"));
}

void tst_Screen::reopeningClearsTheField()
{
    Station s;
    // The "Login" tile takes taps once the start-up has shown it.
    s["RectUserFG"].setVisible(true);
    s.tap("lblLoginBtn");
    s.tap("lblKeypad7");
    s.tap("lblKeypad7");
    QCOMPARE(s.userId(), QStringLiteral("77"));
    s.tap("lblKeypadPound");
    QVERIFY(!s["PanelLogin"].visible());
    QCOMPARE(s.userId(), QStringLiteral("77"));
    s.tap("lblLoginBtn");
    QCOMPARE(s.userId(), QString());
    QCOMPARE(s.digits(), 0);
}

// The station's own layout data with one edit: the screen refuses it at creation, naming what
// is wrong, instead of widening or casting the wrong element later.
void tst_Screen::editedLayoutFailsByName_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("message");
    QTest::newRow("a widened tile moved") << QByteArray(R"("tile": "PanelB2", "face": "Rectangle9", "cell": [1, 1], "span": 2 },)")
                                          << QByteArray(R"("tile": "PanelB3", "face": "Rectangle10", "cell": [3, 1] },)")
                                          << "item 5 of GridPanelLayout3 is PanelB3, where the reset expects PanelB2";
    QTest::newRow("digit handler on a rectangle")
        << QByteArray(R"("name": "RectLogoBG", "align": "Client", "margins": 2,)")
        << QByteArray(R"("name": "RectLogoBG", "align": "Client", "margins": 2, "onClick": "lblKeypad0Click", "tag": 5,)")
        << "Element RectLogoBG is not of the expected kind";
}

void tst_Screen::editedLayoutFailsByName()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, message);
    QFile f(sourceDir() + QStringLiteral("/screen/Scale1.layout.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray json = f.readAll();
    QVERIFY(json.contains(from));
    if (message.startsWith(QStringLiteral("item"))) {
        // Swaps the two lines.
        QVERIFY(json.contains(to));
        json.replace(from, "@@").replace(to, from).replace("@@", to);
    } else {
        json.replace(from, to);
    }
    RecordingGuard guard;
    TScale1::Dependencies services{guard, [] { return testDbSettings(); }, [] {}};
    services.layout = [&] { return buildStationTree(json, [](const QString&) { return QImage(1, 1, QImage::Format_RGB32); }); };
    const QString error = errorOf([&] { TScale1 screen(services); });
    QVERIFY2(error.contains(message), qPrintable(error));
}

void tst_Screen::doubleTaps_data()
{
    QTest::addColumn<QByteArray>("element");
    // Nested: the second tap arrives while the first one's handler is still fading.
    QTest::addColumn<bool>("nested");
    QTest::newRow("digit key: two digits") << QByteArray("lblKeypad3") << false;
    QTest::newRow("\"<\" key: two deletions") << QByteArray("lblKeypadStar") << false;
    QTest::newRow("Settings tile: opens once") << QByteArray("lblSettings") << false;
    QTest::newRow("Login tile: opens once") << QByteArray("lblLoginBtn") << false;
    QTest::newRow("Restart: one start-up") << QByteArray("LblRestart") << true;
}

void tst_Screen::doubleTaps()
{
    QFETCH(QByteArray, element);
    QFETCH(bool, nested);
    Station s;
    s["PanelBtnSettingsBtn"].setVisible(true);
    s["RectUserFG"].setVisible(true);
    if (element.startsWith("lblKeypad")) {
        s.screen->lblLoginBtnClick();
        for (const char* key : {"lblKeypad1", "lblKeypad2"})
            s.screen->lblKeypad0Click(s.label(key));
    }
    if (element == "LblRestart")
        s.screen->lblSettingsClick();
    s.screen->ensureLayout();
    const QPointF p = s[element.constData()].bounds().center();
    const auto event = [&](QEvent::Type type) {
        const auto buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        return new QMouseEvent(type, p, s.screen->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
    };
    // The second tap of a double tap arrives as a double click in place of its press.
    QCoreApplication::sendEvent(s.screen.get(), std::unique_ptr<QMouseEvent>(event(QEvent::MouseButtonPress)).get());
    if (nested) {
        QCoreApplication::postEvent(s.screen.get(), event(QEvent::MouseButtonDblClick));
        QCoreApplication::postEvent(s.screen.get(), event(QEvent::MouseButtonRelease));
    }
    QCoreApplication::sendEvent(s.screen.get(), std::unique_ptr<QMouseEvent>(event(QEvent::MouseButtonRelease)).get());
    if (!nested) {
        for (auto type : {QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
            QCoreApplication::sendEvent(s.screen.get(), std::unique_ptr<QMouseEvent>(event(type)).get());
    }

    if (element == "lblKeypad3")
        QCOMPARE(s.userId(), QStringLiteral("1233"));
    if (element == "lblKeypadStar")
        QCOMPARE(s.userId(), QString());
    if (element == "lblSettings")
        QVERIFY(s["PanelSettings"].visible() && s["PanelSettings"].opacity() == 1.0f);
    if (element == "lblLoginBtn")
        QVERIFY(s["PanelLogin"].visible() && s["PanelLogin"].opacity() == 1.0f);
    if (element == "LblRestart") {
        QVERIFY(s.waitUntilRunning());
        // A second start-up would follow the first by a second: wait past it.
        QTest::qWait(1500);
        QCOMPARE(s.connects, 1);
    }
    QCOMPARE(s.guard.errors, QStringList());
}

void tst_Screen::keys_data()
{
    QTest::addColumn<Open>("before");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<Open>("after");
    // The user ID afterwards, where the keypad is open then (it held "9" before when it was open).
    QTest::addColumn<QString>("userId");
    QTest::addColumn<Action>("action");
    const int none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
    // No overlay open.
    QTest::newRow("none: l opens login") << Open::None << int(Qt::Key_L) << "l" << none << Open::Login << QStringLiteral("") << Action::None;
    QTest::newRow("none: Enter opens login") << Open::None << int(Qt::Key_Return) << "\r" << none << Open::Login << QStringLiteral("") << Action::None;
    QTest::newRow("none: keypad Enter opens login") << Open::None << int(Qt::Key_Enter) << "\r" << int(Qt::KeypadModifier) << Open::Login << QStringLiteral("") << Action::None;
    QTest::newRow("none: s opens settings") << Open::None << int(Qt::Key_S) << "s" << none << Open::Settings << QString() << Action::None;
    QTest::newRow("none: S does nothing") << Open::None << int(Qt::Key_S) << "S" << shift << Open::None << QString() << Action::None;
    QTest::newRow("none: Shift+Q does nothing") << Open::None << int(Qt::Key_Q) << "Q" << shift << Open::None << QString() << Action::None;
    QTest::newRow("none: Ctrl+S does nothing") << Open::None << int(Qt::Key_S) << "\x13" << ctrl << Open::None << QString() << Action::None;
    QTest::newRow("none: Escape does nothing") << Open::None << int(Qt::Key_Escape) << "\x1b" << none << Open::None << QString() << Action::None;
    // Settings open.
    QTest::newRow("settings: s closes") << Open::Settings << int(Qt::Key_S) << "s" << none << Open::None << QString() << Action::None;
    QTest::newRow("settings: Escape closes") << Open::Settings << int(Qt::Key_Escape) << "\x1b" << none << Open::None << QString() << Action::None;
    QTest::newRow("settings: Delete closes") << Open::Settings << int(Qt::Key_Delete) << "\x7f" << none << Open::None << QString() << Action::None;
    QTest::newRow("settings: Backspace closes") << Open::Settings << int(Qt::Key_Backspace) << "\b" << none << Open::None << QString() << Action::None;
    QTest::newRow("settings: Enter closes") << Open::Settings << int(Qt::Key_Return) << "\r" << none << Open::None << QString() << Action::None;
    QTest::newRow("settings: Shift+S shuts down") << Open::Settings << int(Qt::Key_S) << "S" << shift << Open::None << QString() << Action::Halt;
    QTest::newRow("settings: Shift+Q shuts down") << Open::Settings << int(Qt::Key_Q) << "Q" << shift << Open::None << QString() << Action::Halt;
    QTest::newRow("settings: Shift+R restarts") << Open::Settings << int(Qt::Key_R) << "R" << shift << Open::None << QString() << Action::Restart;
    QTest::newRow("settings: S with Caps Lock, no Shift") << Open::Settings << int(Qt::Key_S) << "S" << none << Open::Settings << QString() << Action::None;
    QTest::newRow("settings: Shift+S with Caps Lock") << Open::Settings << int(Qt::Key_S) << "s" << shift << Open::Settings << QString() << Action::None;
    QTest::newRow("settings: Alt+s") << Open::Settings << int(Qt::Key_S) << "s" << alt << Open::Settings << QString() << Action::None;
    QTest::newRow("settings: l does nothing") << Open::Settings << int(Qt::Key_L) << "l" << none << Open::Settings << QString() << Action::None;
    QTest::newRow("settings: 5 does nothing") << Open::Settings << int(Qt::Key_5) << "5" << none << Open::Settings << QString() << Action::None;
    // Keypad open.
    QTest::newRow("login: 5 types 5") << Open::Login << int(Qt::Key_5) << "5" << none << Open::Login << QStringLiteral("95") << Action::None;
    QTest::newRow("login: keypad 0 types 0") << Open::Login << int(Qt::Key_0) << "0" << int(Qt::KeypadModifier) << Open::Login << QStringLiteral("90") << Action::None;
    QTest::newRow("login: # closes") << Open::Login << int(Qt::Key_NumberSign) << "#" << shift << Open::None << QString() << Action::None;
    QTest::newRow("login: Escape closes") << Open::Login << int(Qt::Key_Escape) << "\x1b" << none << Open::None << QString() << Action::None;
    QTest::newRow("login: . is backspace") << Open::Login << int(Qt::Key_Period) << "." << none << Open::Login << QStringLiteral("") << Action::None;
    QTest::newRow("login: * is backspace") << Open::Login << int(Qt::Key_Asterisk) << "*" << shift << Open::Login << QStringLiteral("") << Action::None;
    QTest::newRow("login: Backspace") << Open::Login << int(Qt::Key_Backspace) << "\b" << none << Open::Login << QStringLiteral("") << Action::None;
    QTest::newRow("login: Delete") << Open::Login << int(Qt::Key_Delete) << "\x7f" << none << Open::Login << QStringLiteral("") << Action::None;
    QTest::newRow("login: Enter does nothing") << Open::Login << int(Qt::Key_Return) << "\r" << none << Open::Login << QStringLiteral("9") << Action::None;
    QTest::newRow("login: x does nothing") << Open::Login << int(Qt::Key_X) << "x" << none << Open::Login << QStringLiteral("9") << Action::None;
    QTest::newRow("login: Ctrl+5 does nothing") << Open::Login << int(Qt::Key_5) << "" << ctrl << Open::Login << QStringLiteral("9") << Action::None;
    QTest::newRow("login: s does nothing") << Open::Login << int(Qt::Key_S) << "s" << none << Open::Login << QStringLiteral("9") << Action::None;
    QTest::newRow("login: Tab never arrives") << Open::Login << int(Qt::Key_Tab) << "\t" << none << Open::Login << QStringLiteral("9") << Action::None;
}

void tst_Screen::keys()
{
    QFETCH(Open, before);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, modifiers);
    QFETCH(Open, after);
    QFETCH(QString, userId);
    QFETCH(Action, action);
    Station s;
    if (before == Open::Settings)
        s.screen->lblSettingsClick();
    if (before == Open::Login) {
        s.screen->lblLoginBtnClick();
        s.screen->lblKeypad0Click(s.label("lblKeypad9"));
    }
    s.key(key, text, Qt::KeyboardModifiers(modifiers));

    QCOMPARE(s["PanelSettings"].visible(), after == Open::Settings);
    QCOMPARE(s["PanelLogin"].visible(), after == Open::Login);
    if (after == Open::Login)
        QCOMPARE(s.userId(), userId);
    QCOMPARE(s.halts, action == Action::Halt ? 1 : 0);
    QCOMPARE(s.screen->StartupTimer.isActive(), action == Action::Restart);
    s.screen->StartupTimer.stop();
    QVERIFY(s.guard.errors.isEmpty());
}

void tst_Screen::heldKeyRepeatsUntilFourDigits()
{
    Station s;
    s.screen->lblLoginBtnClick();
    for (int i = 0; i < 6; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"), i > 0);
        QCoreApplication::sendEvent(s.screen.get(), &repeat);
    }
    QCOMPARE(s.userId(), QStringLiteral("7777"));
    QCOMPARE(s.digits(), 4);
}

// A held key's repeats arrive faster than its flash ends: they are dropped while the flash runs
// instead of each starting inside the one before (which typed a digit each, up to four).
void tst_Screen::heldKeyDoesNotNest()
{
    Station s;
    s.screen->lblLoginBtnClick();
    // A long flash, so that every repeat below arrives while it runs, however busy the machine.
    s.screen->FadeStep = 1000;
    int repeats = 0;
    QTimer keyboard;
    keyboard.setInterval(40);
    QObject::connect(&keyboard, &QTimer::timeout, [&] {
        if (++repeats == 5)
            keyboard.stop();
        QCoreApplication::postEvent(s.screen.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier,
                                                                  QStringLiteral("5"), true));
    });
    keyboard.start();
    s.key(Qt::Key_5, QStringLiteral("5"));
    QCOMPARE(repeats, 5);
    QCOMPARE(s.userId(), QStringLiteral("5"));
    QVERIFY(s.guard.errors.isEmpty());
}

void tst_Screen::shutdownFadesOutInOrderThenHalts()
{
    Station s({1920, 1080}, true);
    QVERIFY(s.waitUntilRunning());
    s.screen->lblSettingsClick();
    QStringList order;
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        for (const char* name : {"PanelSettings", "RectUserFG", "RectLogoDB", "PanelBtnSettingsBtn"})
            if (!s[name].visible() && !order.contains(QLatin1String(name)))
                order << QLatin1String(name);
    });
    sampler.start();
    s.tap("LblShutdown");
    QCOMPARE(order, (QStringList{"PanelSettings", "RectUserFG", "RectLogoDB"}));
    QVERIFY(!s["PanelBtnSettingsBtn"].visible());
    QCOMPARE(s.halts, 1);
}

QTEST_MAIN(tst_Screen)
#include "tst_screen.moc"
