/*
 * Paints the station's tree into an image in memory and judges single pixels, and checks
 * separately what the tree tells its observer when a property is set. Frame owns one tree and lays
 * it out anew in paint(), so a test changes elements through operator[] and then reads the
 * returned image. The observer tests do not paint: they run layoutTree first, so that bounds()
 * holds real rectangles, attach a RecordingObserver, call setters and compare the recorded areas
 * and layout counts. The tree is handed a plain pointer to the observer, so it is detached before
 * the observer goes out of scope.
 */
#include "elements/Layout.h"
#include "elements/LayoutData.h"
#include "elements/Painter.h"
#include "screen/StationLayout.h"
#include "support/TestSupport.h"

#include <QTest>
#include <functional>

using testsupport::channelDistance;

namespace {

// The station's tree in its layout state with both overlays hidden, painted at 1920 x 1080.
struct Frame {
    std::unique_ptr<ScreenTree> tree = buildStationScreen();

    Frame()
    {
        tree->element("PanelSettings").setVisible(false);
        tree->element("PanelLogin").setVisible(false);
    }
    QImage paint()
    {
        layoutTree(tree->root(), {1920, 1080});
        QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
        // A pixel the tree leaves unpainted shows as magenta and cannot pass for the black
        // background.
        img.fill(Qt::magenta);
        QPainter p(&img);
        paintTree(p, tree->root(), QRectF(0, 0, 1920, 1080));
        return img;
    }
    ScreenElement& operator[](const char* name) { return tree->element(QLatin1String(name)); }
};

// Counts pixels lighter than grey 200, which takes in white text but not the silver outlines at
// 0xC0 = 192. Both bounds are inclusive because QRect's bottom() and right() name the last row and
// column; the area has to lie inside the image.
int whitePixels(const QImage& img, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += qGray(img.pixel(x, y)) > 200;
    return n;
}

class RecordingObserver : public ScreenTree::Observer {
public:
    std::vector<QRectF> changed;
    int layouts = 0;
    void elementChanged(const QRectF& area) override { changed.push_back(area); }
    void layoutChanged() override { ++layouts; }
};

} // namespace

class tst_Painting : public QObject {
    Q_OBJECT

private slots:
    void staticFrame_data();
    void staticFrame();
    void builtInLogoIsStretchedAndCutToTheCorners();
    void opacityMultipliesDownTheTree();
    void overlayIsDrawnOverTheTilesAndClipsItsChildren();
    void labelsAreCentredAndLongTextStaysInside();
    void aChangeRepaintsOnlyItsBounds();
    void everySetterTellsWhatItChanged();
};

void tst_Painting::staticFrame_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QColor>("colour");
    // PanelA1 runs from (484, 6) to (719, 136.19): (485, 71) and (601, 7) are one unit inside its
    // left and top edges and hit the outline, while (601, 71) is its middle. The login and
    // settings points lie towards their tiles' corners, away from the centred captions.
    QTest::newRow("empty tile face") << QPoint(601, 71) << QColor(0x35, 0x35, 0x35);
    QTest::newRow("right tile face") << QPoint(1677, 800) << QColor(0x35, 0x35, 0x35);
    QTest::newRow("silver outline, left edge of a tile") << QPoint(485, 71) << QColor(0xC0, 0xC0, 0xC0);
    QTest::newRow("silver outline, top edge of a tile") << QPoint(601, 7) << QColor(0xC0, 0xC0, 0xC0);
    QTest::newRow("black gap between columns") << QPoint(482, 300) << QColor(0, 0, 0);
    QTest::newRow("black window margin") << QPoint(1, 540) << QColor(0, 0, 0);
    QTest::newRow("login face") << QPoint(60, 600) << QColor(0x4B, 0x00, 0x82);
    QTest::newRow("settings face") << QPoint(1215, 960) << QColor(0x2F, 0x4F, 0x4F);
}

void tst_Painting::staticFrame()
{
    QFETCH(QPoint, point);
    QFETCH(QColor, colour);
    Frame f;
    const QImage img = f.paint();
    QVERIFY2(channelDistance(img.pixelColor(point), colour) <= 2,
             qPrintable(QStringLiteral("got %1").arg(img.pixelColor(point).name())));
}

void tst_Painting::builtInLogoIsStretchedAndCutToTheCorners()
{
    Frame f;
    // The three logo rectangles share the same bounds, and RectLogoTorvane is the lowest, so the
    // two above it have to go before its picture shows.
    f["RectLogoDB"].setVisible(false);
    f["RectLogoBG"].setVisible(false);
    const QImage img = f.paint();
    const QImage logo(QStringLiteral(":/screen/builtin-logo.png"));
    QCOMPARE(logo.size(), QSize(300, 360));
    const QRectF r = f["RectLogoTorvane"].bounds();
    // Points of the picture, stretched without keeping its aspect ratio.
    for (const QPointF rel : {QPointF(0.1, 0.1), QPointF(0.5, 0.3), QPointF(0.9, 0.9), QPointF(0.3, 0.7)}) {
        // For (0.5, 0.3) and bounds at (10, 10) of 466 x 524 the screen point is (243, 167), and
        // the matching logo point is (150, 108).
        const QPoint onScreen((r.topLeft() + QPointF(rel.x() * r.width(), rel.y() * r.height())).toPoint());
        const QPoint inLogo(int(rel.x() * 300), int(rel.y() * 360));
        QVERIFY2(channelDistance(img.pixelColor(onScreen), logo.pixelColor(inLogo)) <= 24,
                 qPrintable(QStringLiteral("at %1,%2: %3 vs %4").arg(onScreen.x()).arg(onScreen.y())
                                .arg(img.pixelColor(onScreen).name(), logo.pixelColor(inLogo).name())));
    }
    // The rounded corner is cut: the black behind shows through at the very corner.
    QVERIFY(qGray(img.pixel(r.topLeft().toPoint())) < 40);
    // Compared with the logo's own first pixel as well, as a dark corner in the picture would pass
    // the check above without being cut.
    QVERIFY(channelDistance(img.pixelColor(r.topLeft().toPoint()), logo.pixelColor(0, 0)) > 20);
}

void tst_Painting::opacityMultipliesDownTheTree()
{
    Frame f;
    // Set on the panel, not on the rectangle whose colour is sampled, so the half has to come down
    // through the parent.
    f["PanelBtnSettingsBtn"].setOpacity(0.5f);
    const QImage img = f.paint();
    // Half of the dark slate face over the grey face below it.
    const QColor c = img.pixelColor(1215, 960);
    // In numbers: red (47 + 53) / 2 = 50, green and blue (79 + 53) / 2 = 66.
    QVERIFY2(channelDistance(c, QColor((0x2F + 0x35) / 2, (0x4F + 0x35) / 2, (0x4F + 0x35) / 2)) <= 2, qPrintable(c.name()));
}

void tst_Painting::overlayIsDrawnOverTheTilesAndClipsItsChildren()
{
    Frame f;
    auto& overlay = f["PanelSettings"];
    overlay.setPosition({483.996, 139.191});
    overlay.setSize({952.005, 800.778});
    overlay.setVisible(true);
    const QImage img = f.paint();
    // Rectangle19 (#FF454545 at 0.9) over an empty grey tile face.
    const QColor c = img.pixelColor(600, 200);
    // 0.9 x 69 + 0.1 x 53 = 67.4, so 67 in each channel.
    const int expected = qRound(0.9 * 0x45 + 0.1 * 0x35);
    QVERIFY2(channelDistance(c, QColor(expected, expected, expected)) <= 2, qPrintable(c.name()));
    // The Restart key, drawn at 0.81 of the overlay: maroon over the #454545-ish background.
    const QColor key = img.pixelColor(1140, 700);
    // Checks the lead of red alone: the background has equal channels, so blending maroon over it
    // shifts the shade but keeps red ahead.
    QVERIFY2(key.red() > key.green() + 40, qPrintable(key.name()));
    // Outside the overlay the tiles are untouched.
    QCOMPARE(img.pixelColor(601, 71), QColor(0x35, 0x35, 0x35));

    // A child pushed beyond the overlay's bounds is cut at them.
    Frame g;
    auto& clipped = g["PanelSettings"];
    clipped.setPosition({600, 300});
    clipped.setSize({200, 200});
    clipped.setVisible(true);
    auto& key2 = g["PanelBtnRestart"];
    // Without alignment the position and size set next hold through the layout; they are relative
    // to the overlay.
    key2.setAlign(Align::None);
    key2.setPosition({150, 150});
    key2.setSize({300, 300});
    const QImage clippedImg = g.paint();
    // The overlay ends at x = 800, while the key reaches from about 750 to 1050. The point at 850
    // is inside the key but past the overlay, so it has to show the tile's grey.
    QVERIFY(channelDistance(clippedImg.pixelColor(850, 470), QColor(0x35, 0x35, 0x35)) <= 2);
}

void tst_Painting::labelsAreCentredAndLongTextStaysInside()
{
    Frame f;
    const QImage img = f.paint();
    const QRect settings = f["lblSettings"].bounds().toAlignedRect();
    const QRect left(settings.left(), settings.top(), settings.width() / 2, settings.height());
    const QRect right(settings.center().x(), settings.top(), settings.width() / 2, settings.height());
    const int l = whitePixels(img, left), r = whitePixels(img, right);
    QVERIFY(l > 50 && r > 50);
    // The halves may differ by less than a quarter of their sum, as letters are not symmetric: 400
    // against 300 passes (100 < 175).
    QVERIFY2(std::abs(l - r) < (l + r) / 4, qPrintable(QStringLiteral("%1 vs %2").arg(l).arg(r)));

    auto& label = static_cast<TLabel&>(f["lblSettings"]);
    label.setText(QStringLiteral("A very long caption that cannot possibly fit into this small settings tile at all"));
    const QImage longImg = f.paint();
    const QRect face = f["PanelBtnsettingsBtnFG"].bounds().toAlignedRect();
    QVERIFY(whitePixels(longImg, face) > 50);
    // Nothing of the text spills onto the tile to the left.
    QCOMPARE(whitePixels(longImg, QRect(1000, 950, 190, 100)), whitePixels(img, QRect(1000, 950, 190, 100)));
}

void tst_Painting::aChangeRepaintsOnlyItsBounds()
{
    Frame f;
    // Before the observer is attached, so this first layout is not counted.
    layoutTree(f.tree->root(), {1920, 1080});
    RecordingObserver observer;
    f.tree->setObserver(&observer);
    f["RectLogoDB"].setOpacity(0.4f);
    static_cast<TLabel&>(f["lblWeight"]).setText(QStringLiteral("----"));
    QCOMPARE(observer.changed.size(), size_t(2));
    QCOMPARE(observer.changed[0], f["RectLogoDB"].bounds());
    QCOMPARE(observer.changed[1], f["lblWeight"].bounds());
    QCOMPARE(observer.layouts, 0);
    // Asks for a layout even though Frame has hidden this overlay.
    f["PanelLogin"].setSize({100, 100});
    QCOMPARE(observer.layouts, 1);
    // A margin places the element: the weight label's bottom margin follows the screen's scale.
    f["lblWeight"].setMargins({4, 4, 4, 80});
    QCOMPARE(observer.layouts, 2);
    f["lblWeight"].setMargins({4, 4, 4, 80});
    QCOMPARE(observer.layouts, 2);
    f.tree->setObserver(nullptr);
}

// Each property either repaints its element's bounds or asks for a new layout, once, and a value
// set again changes nothing: a setter that told nobody would leave the screen showing the old one.
void tst_Painting::everySetterTellsWhatItChanged()
{
    // The placement flag tells which of the two notices is expected: true for one layoutChanged
    // and no repaint area, false for one repaint area and no layout.
    struct Case {
        const char* what;
        const char* element;
        std::function<void(ScreenElement&)> set;
        bool placement;
    };
    // A value has to differ from what the screen starts with, or the first call would report
    // nothing and the row fail. The casts are unchecked, so element and lambda have to agree on
    // the type.
    const Case cases[] = {
        {"stroke thickness", "RectKeypad5", [](ScreenElement& e) { static_cast<TRectangle&>(e).setStrokeThickness(7); }, false},
        {"clip of the children", "PanelMain", [](ScreenElement& e) { e.setClipChildren(true); }, false},
        {"fill colour", "RectLogoBG", [](ScreenElement& e) { static_cast<TRectangle&>(e).setFillColor(Qt::red); }, false},
        {"label colour", "lblWeight", [](ScreenElement& e) { static_cast<TLabel&>(e).setColor(Qt::red); }, false},
        {"font size", "lblWeight", [](ScreenElement& e) { static_cast<TLabel&>(e).setFontSize(33); }, false},
        {"visibility", "PanelA1", [](ScreenElement& e) { e.setVisible(false); }, false},
        {"cell", "PanelA1", [](ScreenElement& e) { e.setCell(0, 1); }, true},
        {"cell's row alone", "PanelA2", [](ScreenElement& e) { e.setCell(1, 3); }, true},
        {"column span", "PanelA1", [](ScreenElement& e) { e.setColumnSpan(2); }, true},
        {"padding", "PanelA1", [](ScreenElement& e) { e.setPadding(Edges::all(9)); }, true},
        {"background", "Scale1", [](ScreenElement& e) { static_cast<TForm&>(e).setBackground(Qt::red); }, false},
        {"panel style", "PanelA1", [](ScreenElement& e) { static_cast<TPanel&>(e).setStyle({Qt::red, 3, 9}); }, false},
        {"stroke colour", "RectKeypad5", [](ScreenElement& e) { static_cast<TRectangle&>(e).setStrokeColor(Qt::red); }, false},
        {"corner radius", "RectKeypad5", [](ScreenElement& e) { static_cast<TRectangle&>(e).setCornerRadius(20); }, false},
        {"font family", "lblWeight", [](ScreenElement& e) { static_cast<TLabel&>(e).setFontFamily("Serif"); }, false},
        {"grid columns", "GridPanelLayout1",
         [](ScreenElement& e) { static_cast<TGridPanelLayout&>(e).setColumns({{50, false}, {50, false}, {0, true}}); }, true},
        {"grid rows", "GridPanelLayout1",
         [](ScreenElement& e) { static_cast<TGridPanelLayout&>(e).setRows({{100, false}}); }, true},
    };
    for (const Case& c : cases) {
        Frame f;
        layoutTree(f.tree->root(), {1920, 1080});
        RecordingObserver observer;
        f.tree->setObserver(&observer);
        ScreenElement& element = f[c.element];
        c.set(element);
        c.set(element);
        // Detached before the checks, because a failing QVERIFY2 returns at once, and the observer
        // is destroyed before the tree.
        f.tree->setObserver(nullptr);
        QVERIFY2(observer.layouts == (c.placement ? 1 : 0), c.what);
        QVERIFY2(observer.changed.size() == (c.placement ? 0u : 1u), c.what);
        if (!c.placement)
            QVERIFY2(observer.changed[0] == element.bounds(), c.what);
    }
}

QTEST_MAIN(tst_Painting)
#include "tst_painting.moc"
