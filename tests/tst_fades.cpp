/*
 * Checks the fades and the wait they rely on, against a small screen tree built anew for each test
 * that fades. The tree's observer is the probe: one observer lists the opacities a fade passes
 * through, one starts a second action at a chosen step, and one is a real window that notes what
 * it painted. Fades and Delay return only when done but run events meanwhile, so a test arranges
 * its observer, timer or posted events first and then makes the call. Observers refer to the tree
 * or its elements, so they are declared after it and detached before they go.
 */
#include "elements/LayoutData.h"
#include "elements/Layout.h"
#include "elements/Painter.h"
#include "support/TestSupport.h"
#include "transitions/Code1.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWidget>
#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

// Both rectangles fill the panel. Back comes first in the child list and Box last, which is the
// order the raising checks read.
const QByteArray kTree = R"({"form":"F","children":[
  {"kind":"TPanel","name":"Panel","align":"Client","children":[
    {"kind":"TRectangle","name":"Back","align":"Client","fill":"#FF000000"},
    {"kind":"TRectangle","name":"Box","align":"Client","fill":"#FFFFFFFF"}]}]})";

// Records the fading element's opacity at every change, as the screen's owner would see it.
class Recorder : public ScreenTree::Observer {
public:
    explicit Recorder(ScreenElement& e) : e_(e) {}
    std::vector<float> opacities;
    void elementChanged(const QRectF&) override
    {
        // A notification that leaves the opacity as it was adds nothing, so the list holds one
        // entry per step and not one per notification.
        if (opacities.empty() || opacities.back() != e_.opacity())
            opacities.push_back(e_.opacity());
    }
    void layoutChanged() override {}

private:
    ScreenElement& e_;
};

// A window that paints the little tree and notes the box's opacity at every frame.
class Canvas : public QWidget, public ScreenTree::Observer {
public:
    explicit Canvas(ScreenTree& t) : tree(t) { tree.setObserver(this); resize(200, 100); }
    ~Canvas() override { tree.setObserver(nullptr); }
    ScreenTree& tree;
    std::vector<float> painted;
    // The rectangle is rounded outwards to whole pixels, so an edge at a fraction of a pixel is
    // repainted too.
    void elementChanged(const QRectF& r) override { update(r.toAlignedRect()); }
    void layoutChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        // Laid out on each paint, so the elements have their place for the window's present size
        // before they are drawn.
        layoutTree(tree.root(), size());
        QPainter p(this);
        paintTree(p, tree.root(), e->rect());
        painted.push_back(tree.element("Box").opacity());
    }
};

// Runs `action` from the event loop right after `watched` first reaches `opacity`: a nested event
// at a known step of a fade, not at a moment of the wall clock.
class AtStep : public ScreenTree::Observer {
public:
    AtStep(ScreenTree& tree, const ScreenElement& watched, float opacity, std::function<void()> action)
        : tree_(tree), watched_(watched), opacity_(opacity), action_(std::move(action))
    {
        tree_.setObserver(this);
    }
    ~AtStep() override { tree_.setObserver(nullptr); }
    void elementChanged(const QRectF&) override
    {
        // Opacity is a single-precision value reached by steps, so 0.4 may be missed by a rounding
        // error. The tolerance of 0.0001 allows for that and is far below the 0.2 between two
        // steps.
        if (armed_ || std::abs(watched_.opacity() - opacity_) > 1e-4f)
            return;
        // Set before the action is queued: a fade inside the action may notify at the same opacity
        // again, and would otherwise start it a second time.
        armed_ = true;
        QTimer::singleShot(0, action_);
    }
    void layoutChanged() override {}

private:
    ScreenTree& tree_;
    const ScreenElement& watched_;
    float opacity_;
    std::function<void()> action_;
    bool armed_ = false;
};

std::unique_ptr<ScreenTree> smallTree()
{
    return buildScreenTree(kTree, LayoutVocabulary{});
}

// The sizes are compared first, so the loop cannot index past the expected list. A failing check
// returns from this helper only; the calling test is marked as failed but runs on.
void compareSteps(const std::vector<float>& got, const std::vector<double>& expected)
{
    QCOMPARE(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        QVERIFY2(std::abs(double(got[i]) - expected[i]) < 1e-6,
                 qPrintable(QStringLiteral("step %1: %2, expected %3").arg(i).arg(got[i]).arg(expected[i])));
}

double cpuSeconds()
{
#if defined(Q_OS_WIN)
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    // A FILETIME counts units of 100 ns in two 32-bit halves. With a high half of 0 and a low half
    // of 5,000,000 this gives 0.5 s.
    const auto seconds = [](FILETIME t) { return double((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7; };
    return seconds(kernel) + seconds(user);
#else
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
#endif
}

} // namespace

class tst_Fades : public QObject {
    Q_OBJECT

private slots:
    void fadeInStepsUpAndEndsInFront();
    void fadeOut_data();
    void fadeOut();
    void durationBelowTheStepGoesStraightToTheEnd_data();
    void durationBelowTheStepGoesStraightToTheEnd();
    void nestedFadeOutDuringFadeInEndsShown();
    void nestedFadesFinishBeforeTheOuterResumes();
    void delayZeroHandlesWhatIsPendingOnce();
    void delayHandlesEveryEventAndLastsItsTime();
    void idleDelayUsesNoCpu();
    void everyStepIsPainted();
};

void tst_Fades::fadeInStepsUpAndEndsInFront()
{
    auto tree = smallTree();
    auto& back = tree->element("Back");
    back.setVisible(false);
    Recorder rec(back);
    tree->setObserver(&rec);
    FadeIn(back, 250, 50);
    tree->setObserver(nullptr);
    // 250 ms in steps of 50 ms makes five steps of 1/5 = 0.2, after the fade has first set the
    // opacity to 0.0.
    compareSteps(rec.opacities, {0.0, 0.2, 0.4, 0.6, 0.8, 1.0});
    QCOMPARE(back.opacity(), 1.0f);
    QVERIFY(back.visible());
    // Back started as the first child, so being last now shows that the fade raised it above Box.
    QCOMPARE(back.parent()->children().back().get(), &back);
}

void tst_Fades::fadeOut_data()
{
    QTest::addColumn<float>("from");
    QTest::addColumn<QList<double>>("steps");
    QTest::newRow("from 1.0") << 1.0f << QList<double>{1.0, 0.8, 0.6, 0.4, 0.2, 0.0};
    // The step is a share of the opacity at the start, not of 1.0: 0.9 / 5 = 0.18.
    QTest::newRow("from 0.9 in steps of 0.18") << 0.9f << QList<double>{0.9, 0.72, 0.54, 0.36, 0.18, 0.0};
}

void tst_Fades::fadeOut()
{
    QFETCH(float, from);
    QFETCH(QList<double>, steps);
    auto tree = smallTree();
    auto& box = tree->element("Box");
    box.setOpacity(from);
    Recorder rec(box);
    // The recorder hears of changes only, so the opacity at the start is entered by hand to match
    // the first expected value.
    rec.opacities.push_back(box.opacity());
    tree->setObserver(&rec);
    FadeOut(box, 250, 50);
    tree->setObserver(nullptr);
    // The last step leaves about 0.0 (single-precision rounding); the close makes it exact.
    QVERIFY(rec.opacities.size() == size_t(steps.size()) || rec.opacities.size() == size_t(steps.size()) + 1);
    for (qsizetype i = 0; i < steps.size(); ++i)
        QVERIFY(std::abs(double(rec.opacities[size_t(i)]) - steps[i]) < 1e-6);
    QCOMPARE(box.opacity(), 0.0f);
    QVERIFY(!box.visible());
    // Fading out does not raise the element.
    QCOMPARE(box.parent()->children().back().get(), &box);
    QCOMPARE(box.parent()->children().front()->name(), QStringLiteral("Back"));
}

// 40 ms holds no whole step of 50 ms, and a step of zero or less gives no usable count. Such fades
// must show no opacity between the two ends.
void tst_Fades::durationBelowTheStepGoesStraightToTheEnd_data()
{
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("step");
    QTest::newRow("40 / 50") << 40 << 50;
    QTest::newRow("zero step") << 250 << 0;
    QTest::newRow("negative step") << 250 << -50;
}

void tst_Fades::durationBelowTheStepGoesStraightToTheEnd()
{
    QFETCH(int, duration);
    QFETCH(int, step);
    auto tree = smallTree();
    auto& box = tree->element("Box");
    Recorder rec(box);
    tree->setObserver(&rec);
    FadeIn(box, duration, step);
    compareSteps(rec.opacities, {0.0, 1.0});
    QVERIFY(box.visible());
    // With the list empty, even a notification at the old opacity of 1.0 would be recorded, so the
    // single 0.0 expected below rules one out.
    rec.opacities.clear();
    FadeOut(box, duration, step);
    compareSteps(rec.opacities, {0.0});
    QVERIFY(!box.visible());
    tree->setObserver(nullptr);
}

void tst_Fades::nestedFadeOutDuringFadeInEndsShown()
{
    auto tree = smallTree();
    auto& box = tree->element("Box");
    box.setVisible(false);
    bool visibleBefore = false, hiddenAfter = false;
    // The fade-out runs to its end inside the wait of the fade-in, which has then reached its
    // second step.
    AtStep second(*tree, box, 0.4f, [&] {
        visibleBefore = box.visible();
        FadeOut(box, 250, 50);
        // Noted here because the outer fade-in shows the box again before the test can look.
        hiddenAfter = !box.visible();
    });
    FadeIn(box, 250, 50);
    QVERIFY(visibleBefore);
    QVERIFY(hiddenAfter);
    // The outer fade resumes after the inner one and finishes last, so its end state is the one
    // that stays.
    QVERIFY(box.visible());
    QCOMPARE(box.opacity(), 1.0f);
}

void tst_Fades::nestedFadesFinishBeforeTheOuterResumes()
{
    auto tree = smallTree();
    auto& back = tree->element("Back");
    auto& box = tree->element("Box");
    QStringList order;
    AtStep first(*tree, back, 0.2f, [&] {
        order << "inner start";
        FadeOut(box, 250, 50);
        order << "inner end";
    });
    order << "outer start";
    FadeIn(back, 250, 50);
    order << "outer end";
    QCOMPARE(order, (QStringList{"outer start", "inner start", "inner end", "outer end"}));
}

void tst_Fades::delayZeroHandlesWhatIsPendingOnce()
{
    testsupport::EventCounter c;
    QCoreApplication::postEvent(&c, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&c, new QEvent(QEvent::User));
    Delay(0);
    QCOMPARE(c.events, 2);
}

void tst_Fades::delayHandlesEveryEventAndLastsItsTime()
{
    testsupport::EventCounter c;
    int posted = 0;
    QTimer tapper;
    tapper.setInterval(15);
    QObject::connect(&tapper, &QTimer::timeout, [&] {
        QCoreApplication::postEvent(&c, new QEvent(QEvent::User));
        ++posted;
    });
    tapper.start();
    QElapsedTimer clock;
    clock.start();
    Delay(2500);
    const qint64 elapsed = clock.elapsed();
    tapper.stop();
    QVERIFY2(elapsed >= 2500, qPrintable(QString::number(elapsed)));
    // The timer itself fires only if Delay runs events. At 15 ms about 166 taps fit into 2500 ms,
    // so 20 leaves ample room for a slow machine.
    QVERIFY(posted > 20);
    // Every tap that arrived during the wait was handled by it, at most the last one pending.
    QVERIFY2(c.events >= posted - 1, qPrintable(QStringLiteral("%1 of %2").arg(c.events).arg(posted)));
}

void tst_Fades::idleDelayUsesNoCpu()
{
    const double before = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    Delay(1000);
    QVERIFY(clock.elapsed() >= 1000);
    // A busy wait would burn the whole second; a real sleep costs next to nothing.
    const double used = cpuSeconds() - before;
    QVERIFY2(used < 0.2, qPrintable(QString::number(used)));
}

void tst_Fades::everyStepIsPainted()
{
    auto tree = smallTree();
    Canvas canvas(*tree);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    // Lets the paints caused by showing the window pass, so that the frames counted after the
    // clear belong to the fade.
    QTest::qWait(50);
    auto& box = tree->element("Box");
    canvas.painted.clear();
    FadeOut(box, 250, 50);
    // Qt merges repaint requests until events run, so a step gets its own frame only if the fade
    // lets the window paint before the next. Further frames do no harm, and the two ends are left
    // out.
    for (double step : {0.8, 0.6, 0.4, 0.2}) {
        const bool seen = std::any_of(canvas.painted.begin(), canvas.painted.end(),
                                      [&](float o) { return std::abs(double(o) - step) < 1e-4; });
        QVERIFY2(seen, qPrintable(QStringLiteral("no frame at opacity %1").arg(step)));
    }
}

QTEST_MAIN(tst_Fades)
#include "tst_fades.moc"
