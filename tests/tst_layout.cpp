/*
 * Checks the station screen's arithmetic without painting it: where named elements land, which
 * sizes change between layouts, which layout data is refused and which element a point hits. A
 * test that needs the real screen builds its own tree with buildStationScreen, so nothing set in
 * one test or row carries over to another. A geometry or hit test changes elements first, runs
 * layoutTree on the root with a client size, and then reads bounds() or asks elementAt, since both
 * depend on the layout's result. trackSizes and buildStationTree are also called directly, with
 * small inputs written out in the test.
 */
#include "elements/HitTest.h"
#include "elements/Layout.h"
#include "elements/LayoutData.h"
#include "screen/StationLayout.h"

#include <QTest>

namespace {

// The expected figures are rounded to two decimals, which can put them off by 0.005; this leaves
// room for that and for rounding in the sums.
constexpr double kTolerance = 0.01;

bool near(double a, double b)
{
    return std::abs(a - b) <= kTolerance;
}

// The overlays' place at 1920 x 1080, as the screen computes it before opening one.
void placeOverlays(ScreenTree& tree)
{
    for (const char* name : {"PanelSettings", "PanelLogin"}) {
        auto& o = tree.element(QLatin1String(name));
        o.setPosition({483.996, 139.191});
        o.setSize({952.005, 800.778});
    }
}

// What a hit test's case does to an element before it looks.
struct ElementState {
    const char* name;
    // Transparent sets opacity 0 but leaves the element visible, while Hidden turns visibility
    // off; hit testing treats the two differently.
    enum { Shown, Transparent, Hidden } state;
};
using ElementStates = std::vector<ElementState>;

} // namespace

// Lets the list travel through a test table's column and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the namespace above.
Q_DECLARE_METATYPE(ElementStates)

class tst_Layout : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in declaration order; a slot ending in _data is called before
    // its namesake to fill the rows, and the namesake then runs once for each row.
    void geometryAtDesignSize_data();
    void geometryAtDesignSize();
    void mainColumnsAndAutoRows();
    void otherSizesFillTheWindow_data();
    void otherSizesFillTheWindow();
    void tracksShareTheRemainder();
    void layoutReportsOnlyRealSizeChanges();
    void badLayoutDataIsRejected_data();
    void badLayoutDataIsRejected();
    void opacityIsClampedAndBringToFrontReorders();
    void hitTesting_data();
    void hitTesting();
};

void tst_Layout::geometryAtDesignSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRectF>("expected");
    // Rectangles are in window coordinates, not relative to the parent. The main area starts at 4
    // and its first column is 478 wide, so Panellogo with its 2-unit margin starts at 6 and is 478
    // - 4 = 474 wide, and PanelA1 starts at 4 + 478 + 2 = 484.
    const struct { const char* name; double x, y, w, h; } rows[] = {
        {"Panellogo", 6.00, 6.00, 474.00, 532.00},
        {"RectLogoDB", 10.00, 10.00, 466.00, 524.00},
        {"RectLogoBG", 10.00, 10.00, 466.00, 524.00},
        {"RectLogoTorvane", 10.00, 10.00, 466.00, 524.00},
        {"PanelUser", 6.00, 542.00, 474.00, 532.00},
        {"PanelA1", 484.00, 6.00, 235.00, 130.19},
        {"PanelB1", 484.00, 140.19, 235.00, 130.12},
        {"PanelC1", 484.00, 274.31, 952.01, 531.58},
        {"lblWeight", 490.00, 280.31, 940.01, 423.58},
        {"PanelD1", 484.00, 809.90, 235.00, 130.07},
        {"PanelBtnSettings", 1201.00, 943.97, 235.00, 130.03},
        {"Panel2", 1440.00, 6.00, 474.00, 532.00},
        {"PanelSettings", 484.00, 139.19, 952.01, 800.78},
        {"PanelLogin", 484.00, 139.19, 952.01, 800.78},
        {"PanelUserID", 516.00, 171.19, 888.01, 139.35},
        {"PanelKeyPad7", 516.00, 320.55, 289.34, 139.35},
        {"PanelBtnRestart", 1121.33, 675.71, 302.67, 121.13},
    };
    for (const auto& r : rows)
        QTest::newRow(r.name) << QString::fromLatin1(r.name) << QRectF(r.x, r.y, r.w, r.h);
}

void tst_Layout::geometryAtDesignSize()
{
    QFETCH(QString, name);
    QFETCH(QRectF, expected);
    auto tree = buildStationScreen();
    // Has to precede the layout: elements inside an overlay get their bounds from its place, as
    // PanelUserID does at 516.00, 32 units in from PanelLogin's 484.00.
    placeOverlays(*tree);
    layoutTree(tree->root(), {1920, 1080});
    const QRectF r = tree->element(name).bounds();
    QVERIFY2(near(r.x(), expected.x()) && near(r.y(), expected.y()) && near(r.width(), expected.width())
                 && near(r.height(), expected.height()),
             qPrintable(QStringLiteral("%1: got %2, %3, %4 x %5").arg(name).arg(r.x(), 0, 'f', 3).arg(r.y(), 0, 'f', 3)
                            .arg(r.width(), 0, 'f', 3).arg(r.height(), 0, 'f', 3)));
}

void tst_Layout::mainColumnsAndAutoRows()
{
    auto tree = buildStationScreen();
    layoutTree(tree->root(), {1920, 1080});
    // 1920 - 2 x 4 = 1912 units are shared at about 1:2:1, which gives 478, 956 and 478, with the
    // middle one a hundredth over.
    QVERIFY(near(tree->element("PanelMainLeft").bounds().width(), 478.00));
    QVERIFY(near(tree->element("PanelMainMiddle").bounds().width(), 956.01));
    QVERIFY(near(tree->element("PanelMainRight").bounds().width(), 478.00));
    // Inside PanelMain's 2-unit margin and 2-unit padding, and the auto row takes nothing.
    QCOMPARE(tree->element("PanelMainLeft").bounds().topLeft(), QPointF(4, 4));
    QVERIFY(near(tree->element("PanelMainLeft").bounds().height(), 1072));
    // 4 units frame the main area and 2 more are the tile's own margin, so the tile ends at 1074.
    QVERIFY(near(tree->element("Panel3").bounds().bottom(), 1080 - 4 - 2));
}

void tst_Layout::otherSizesFillTheWindow_data()
{
    QTest::addColumn<QSizeF>("size");
    // One size of another shape (5:4) and two of the design's 16:9, larger and smaller, so both a
    // changed ratio and a changed scale are covered.
    QTest::newRow("1280x1024") << QSizeF(1280, 1024);
    QTest::newRow("3840x2160") << QSizeF(3840, 2160);
    QTest::newRow("1536x864") << QSizeF(1536, 864);
}

void tst_Layout::otherSizesFillTheWindow()
{
    QFETCH(QSizeF, size);
    auto tree = buildStationScreen();
    layoutTree(tree->root(), size);
    const QRectF logo = tree->element("Panellogo").bounds();
    const QRectF right = tree->element("Panel3").bounds();
    const QRectF settings = tree->element("PanelBtnSettings").bounds();
    // The outer gap is fixed and does not scale: 6 units at 3840 x 2160 just as at 1280 x 1024.
    QCOMPARE(logo.topLeft(), QPointF(6, 6));
    QVERIFY(near(right.right(), size.width() - 6));
    QVERIFY(near(right.bottom(), size.height() - 6));
    QVERIFY(near(settings.bottom(), size.height() - 6));
    // The middle column is half the main area, the side columns a quarter each.
    QVERIFY(std::abs(tree->element("PanelMainMiddle").bounds().width() - (size.width() - 8) / 2) < 0.05);
}

void tst_Layout::tracksShareTheRemainder()
{
    // Stored percentages are normalised, and the last track takes exactly what is left.
    const auto sizes = trackSizes({{33.33, false}, {33.33, false}, {33.33, false}, {0, true}}, 100.0);
    QCOMPARE(sizes.size(), size_t(4));
    // 33.33 of a sum of 99.99 is a third, so the track gets 33.333..., not 33.33.
    QVERIFY(std::abs(sizes[0] - 100.0 / 3) < 1e-9);
    QCOMPARE(sizes[0] + sizes[1] + sizes[2], 100.0);
    // The auto track gets nothing although it stands last; the remainder goes to the last
    // percentage track.
    QCOMPARE(sizes[3], 0.0);
}

void tst_Layout::layoutReportsOnlyRealSizeChanges()
{
    auto tree = buildStationScreen();
    // Uses the one tree for each call, since the comparison is with the sizes the previous layout
    // left. Counting instead of searching also catches a panel reported twice.
    const auto resizedPanel = [&](QSizeF client) {
        const auto resized = layoutTree(tree->root(), client);
        return std::count(resized.begin(), resized.end(), &tree->element("PanelC1"));
    };
    QCOMPARE(resizedPanel({1920, 1080}), 1);
    QCOMPARE(resizedPanel({1920, 1080}), 0);
    // Below the 0.001-unit threshold.
    QCOMPARE(resizedPanel({1920.0005, 1080}), 0);
    QCOMPARE(resizedPanel({1280, 1024}), 1);
    // Same size as the call before, so the whole tree, not just PanelC1, has to report nothing.
    QVERIFY(layoutTree(tree->root(), {1280, 1024}).empty());
}

void tst_Layout::badLayoutDataIsRejected_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
    QTest::newRow("duplicate") << QByteArray(R"({"form":"F","children":[{"kind":"TPanel","name":"A"},{"kind":"TPanel","name":"A"}]})")
                               << "element A is defined twice";
    QTest::newRow("unknown kind") << QByteArray(R"({"form":"F","children":[{"kind":"TButton","name":"B"}]})")
                                  << "element B has an unknown kind";
    // A cell is column then row. Starting in column 1 with a span of 2 needs columns 1 and 2, but
    // the grid's two columns are 0 and 1.
    QTest::newRow("outside grid") << QByteArray(R"({"form":"F","children":[{"kind":"TGridPanelLayout","name":"G","columns":[50,50],"rows":[100],
                                       "children":[{"kind":"TPanel","name":"C","cell":[1,0],"span":2}]}]})")
                                  << "element C lies outside the cells of G";
    // Row 1 is the auto row, which gets no height, so a child there would be laid out with none.
    QTest::newRow("auto row") << QByteArray(R"({"form":"F","children":[{"kind":"TGridPanelLayout","name":"G","columns":[100],"rows":[100,"auto"],
                                   "children":[{"kind":"TPanel","name":"C","cell":[0,1]}]}]})")
                              << "element C lies in an auto row of G";
    QTest::newRow("bad colour") << QByteArray(R"({"form":"F","children":[{"kind":"TRectangle","name":"R","fill":"red"}]})")
                                << "element R has a colour \"red\"";
    QTest::newRow("bad style") << QByteArray(R"({"form":"F","children":[{"kind":"TPanel","name":"P","style":"fancy"}]})")
                               << "element P uses an unknown style";
    QTest::newRow("no tracks") << QByteArray(R"({"form":"F","children":[{"kind":"TGridPanelLayout","name":"G","columns":[],"rows":[100]}]})")
                               << "element G has no percentage track";
    QTest::newRow("not json") << QByteArray("{") << "Screen layout:";
    QTest::newRow("misspelt key") << QByteArray(R"({"form":"F","children":[{"kind":"TRectangle","name":"R","colour":"#FF000000"}]})")
                                  << "element R has an unknown key \"colour\"";
    QTest::newRow("misspelt key of a tile") << QByteArray(R"({"form":"F","children":[{"tile":"T","visble":false}]})")
                                            << "element T has an unknown key \"visble\"";
    // Keys are checked against the element's kind, so a key has to belong to TPanel and not just
    // to some other kind.
    QTest::newRow("key of another kind") << QByteArray(R"({"form":"F","children":[{"kind":"TPanel","name":"P","text":"x"}]})")
                                         << "element P has an unknown key \"text\"";
    QTest::newRow("three margins") << QByteArray(R"({"form":"F","children":[{"kind":"TPanel","name":"P","margins":[1,2,3]}]})")
                                   << "element P has \"margins\" that is not 4 numbers";
    QTest::newRow("one position") << QByteArray(R"({"form":"F","children":[{"kind":"TPanel","name":"P","position":[5]}]})")
                                  << "element P has \"position\" that is not 2 numbers";
    QTest::newRow("size in words") << QByteArray(R"({"form":"F","children":[{"kind":"TPanel","name":"P","size":["a","b"]}]})")
                                   << "element P has \"size\" that is not 2 numbers";
    QTest::newRow("cell of three") << QByteArray(R"({"form":"F","children":[{"kind":"TGridPanelLayout","name":"G","columns":[100],"rows":[100],
                                        "children":[{"kind":"TPanel","name":"C","cell":[0,0,0]}]}]})")
                                   << "element C has \"cell\" that is not 2 numbers";
}

void tst_Layout::badLayoutDataIsRejected()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    try {
        // The picture loader returns a null image, so these cases need no picture resources; the
        // data has to fail on its own.
        buildStationTree(json, [](const QString&) { return QImage(); });
        QFAIL("the layout was accepted");
    } catch (const StationError& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
}

void tst_Layout::opacityIsClampedAndBringToFrontReorders()
{
    auto tree = buildStationScreen();
    auto& logo = tree->element("RectLogoTorvane");
    logo.setOpacity(1.5f);
    QCOMPARE(logo.opacity(), 1.0f);
    logo.setOpacity(-0.5f);
    QCOMPARE(logo.opacity(), 0.0f);
    // The parent holds its children in smart pointers, and their order is the stacking order:
    // front is the lowest, back the topmost.
    auto* parent = logo.parent();
    QCOMPARE(parent->children().front().get(), &logo);
    logo.bringToFront();
    QCOMPARE(parent->children().back().get(), &logo);
    QCOMPARE(parent->children().size(), size_t(3));
    // An unknown name throws instead of giving null, which is why the tests use element() without
    // a check.
    QVERIFY_THROWS_EXCEPTION(StationError, tree->element("NoSuchElement"));
}

void tst_Layout::hitTesting_data()
{
    QTest::addColumn<ElementStates>("setup");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QString>("expected");
    using S = ElementState;
    const S settingsShown{"PanelSettings", S::Shown}, loginShown{"PanelLogin", S::Shown};
    QTest::newRow("login tile") << ElementStates{} << QPointF(240, 800) << "lblLoginBtn";
    QTest::newRow("login face at opacity 0 still takes it")
        << ElementStates{{"RectUserFG", S::Transparent}} << QPointF(240, 800) << "lblLoginBtn";
    QTest::newRow("invisible login face does not")
        << ElementStates{{"RectUserFG", S::Hidden}} << QPointF(240, 800) << "RectUserBG";
    QTest::newRow("empty tile") << ElementStates{} << QPointF(600, 70) << "Rectangle4";
    // Panellogo ends at 480 and PanelA1 starts at 484, so 482 falls to the column's own panel.
    QTest::newRow("gap between tiles") << ElementStates{} << QPointF(482, 70) << "PanelMainMiddle";
    // An empty name stands for no hit: (1, 1) lies in the 2-unit margin round PanelMain.
    QTest::newRow("window edge") << ElementStates{} << QPointF(1, 1) << "";
    QTest::newRow("settings tile") << ElementStates{} << QPointF(1318, 1009) << "lblSettings";
    QTest::newRow("weight label does not take clicks") << ElementStates{} << QPointF(960, 500) << "Rectangle3";
    QTest::newRow("settings overlay covers the weight") << ElementStates{settingsShown} << QPointF(960, 500) << "Rectangle19";
    QTest::newRow("restart key") << ElementStates{settingsShown} << QPointF(1272, 736) << "LblRestart";
    QTest::newRow("login overlay is above settings")
        << ElementStates{settingsShown, loginShown} << QPointF(660, 390) << "lblKeypad7";
    QTest::newRow("user-id field takes clicks") << ElementStates{loginShown} << QPointF(960, 240) << "LblUserID";
    QTest::newRow("hidden overlay lets clicks through")
        << ElementStates{{"PanelLogin", S::Hidden}} << QPointF(660, 390) << "Rectangle3";
}

void tst_Layout::hitTesting()
{
    QFETCH(ElementStates, setup);
    QFETCH(QPointF, point);
    QFETCH(QString, expected);
    auto tree = buildStationScreen();
    placeOverlays(*tree);
    tree->element("PanelSettings").setVisible(false);
    tree->element("PanelLogin").setVisible(false);
    for (const ElementState& step : setup) {
        auto& e = tree->element(QLatin1String(step.name));
        // A transparent element also goes through setVisible(true) below, so opacity is the one
        // thing changed for it.
        if (step.state == ElementState::Transparent)
            e.setOpacity(0);
        e.setVisible(step.state != ElementState::Hidden);
    }
    layoutTree(tree->root(), {1920, 1080});
    ScreenElement* hit = elementAt(tree->root(), point);
    QCOMPARE(hit ? hit->name() : QString(), expected);
}

QTEST_MAIN(tst_Layout)
#include "tst_layout.moc"
