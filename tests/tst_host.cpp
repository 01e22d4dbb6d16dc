#include "elements/ElementHost.h"
#include "screen/StationLayout.h"
#include "support/RecordingGuard.h"

#include <QKeyEvent>
#include <QTest>
#include <QTimer>

using testsupport::RecordingGuard;

namespace {

// A host whose resize handler places the free-floating overlays from PanelC1's new size, as the
// station screen does: the layout that follows has nothing more to resize it for.
class OverlayHost : public ElementHost {
public:
    explicit OverlayHost(EventGuard& guard) : ElementHost(guard, buildStationScreen()) {}
    int passes = 0;
    int handlerRuns = 0;

protected:
    void laidOut(const std::vector<ScreenElement*>& resized) override
    {
        ++passes;
        auto& panel = tree().element("PanelC1");
        if (std::find(resized.begin(), resized.end(), &panel) == resized.end())
            return;
        ++handlerRuns;
        for (const char* name : {"PanelSettings", "PanelLogin"}) {
            auto& o = tree().element(QLatin1String(name));
            o.setPosition(panel.bounds().topLeft());
            o.setSize(panel.bounds().size());
        }
    }
};

// A host whose key handler waits like a key flash does, running events meanwhile, so that input
// arriving then is handled nested inside it.
class PumpingHost : public ElementHost {
public:
    explicit PumpingHost(EventGuard& guard) : ElementHost(guard, buildStationScreen()) {}
    int depth = 0;
    int deepest = 0;

protected:
    void keyPressEvent(QKeyEvent*) override
    {
        deepest = std::max(deepest, ++depth);
        QTest::qWait(20);
        --depth;
    }
};

} // namespace

class tst_Host : public QObject {
    Q_OBJECT

private slots:
    void resizeHandlerRunsOnceInAtMostTwoPasses_data();
    void resizeHandlerRunsOnceInAtMostTwoPasses();
    void nestedInputIsBounded_data();
    void nestedInputIsBounded();
};

void tst_Host::resizeHandlerRunsOnceInAtMostTwoPasses_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::addColumn<int>("handlerRuns");
    QTest::newRow("first layout") << QSize() << QSize(1920, 1080) << 1;
    QTest::newRow("a smaller screen") << QSize(1920, 1080) << QSize(1280, 1024) << 1;
    QTest::newRow("same size again") << QSize(1920, 1080) << QSize(1920, 1080) << 0;
}

void tst_Host::resizeHandlerRunsOnceInAtMostTwoPasses()
{
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    QFETCH(int, handlerRuns);
    RecordingGuard guard;
    OverlayHost host(guard);
    if (from.isValid()) {
        host.resize(from);
        host.show();
        host.ensureLayout();
        host.passes = host.handlerRuns = 0;
        // Shown, the host hears of the resize at once.
        host.resize(to);
    } else {
        host.resize(to);
        host.show();
    }
    host.ensureLayout();
    QVERIFY(guard.errors.isEmpty());
    QCOMPARE(host.handlerRuns, handlerRuns);
    QVERIFY2(host.passes <= 2, qPrintable(QString::number(host.passes)));
    const QRectF panel = host.tree().element("PanelC1").bounds();
    QCOMPARE(host.tree().element("PanelLogin").bounds(), panel);
}


void tst_Host::nestedInputIsBounded_data()
{
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<int>("deepest");
    // A key held down: its repeats arrive while the first press is still being handled.
    QTest::newRow("auto-repeat of a held key") << true << 1;
    // Distinct presses faster than their handlers: nested, but only so deep.
    QTest::newRow("separate presses") << false << ElementHost::kMostNestedInput;
}

void tst_Host::nestedInputIsBounded()
{
    QFETCH(bool, autoRepeat);
    QFETCH(int, deepest);
    RecordingGuard guard;
    PumpingHost host(guard);
    host.show();
    // Key events arrive every 2 ms, as the window system delivers them, while handlers wait 20 ms.
    int posted = 0;
    QTimer keyboard;
    keyboard.setInterval(2);
    QObject::connect(&keyboard, &QTimer::timeout, [&] {
        if (posted == 60)
            return keyboard.stop();
        QCoreApplication::postEvent(&host, new QKeyEvent(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier,
                                                         QStringLiteral("5"), autoRepeat && posted > 0));
        ++posted;
    });
    keyboard.start();
    QTRY_VERIFY_WITH_TIMEOUT(!keyboard.isActive() && host.depth == 0, 20000);
    QCOMPARE(host.deepest, deepest);
    QVERIFY(guard.errors.isEmpty());
}

QTEST_MAIN(tst_Host)
#include "tst_host.moc"
