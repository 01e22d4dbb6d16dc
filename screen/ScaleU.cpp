#include "screen/ScaleU.h"

#include "data/LogoPicture.h"
#include "screen/StationLayout.h"
#include "elements/HitTest.h"
#include "elements/Layout.h"
#include "elements/Painter.h"
#include "transitions/Code1.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace {

const QColor kKeyAtRest{0xFF000000u};
const QColor kKeyFlash{0xFF006400u};
constexpr int kMaxUserIdDigits = 4;
constexpr double kDesignWidth = 1920;
constexpr double kDesignHeight = 1080;
constexpr double kBaseFontSize = 40;
// Where the overlays go, in logical units as the station's design places them: this far right of
// the logo tile's width and below the top row's height, and this much taller than the three
// middle rows together, so they cover the weight area with its neighbouring rows.
constexpr double kOverlayLeftGap = 10;
constexpr double kOverlayTopGap = 9;
constexpr double kOverlayExtraHeight = 9;
// A Restart pauses this many fade durations with the screen empty before the start-up replays.
constexpr int kRestartPauseFades = 10;

} // namespace

TScale1::TScale1(Services services, QWidget* parent)
    : QWidget(parent),
      FDConnection1(services.settings, services.driverManager),
      QLogo(QStringLiteral("QLogo"), FDConnection1, &waitCursor_),
      services_(std::move(services)),
      tree_(services_.layout()),
      lblWeight(el<TLabel>("lblWeight")),
      RectLogoTorvane(el<TRectangle>("RectLogoTorvane")),
      RectLogoDB(el<TRectangle>("RectLogoDB")),
      logoFill_(RectLogoDB, services_.decodeLogo),
      PanelSettings(el("PanelSettings")),
      PanelLogin(el("PanelLogin")),
      PanelBtnSettingsBtn(el("PanelBtnSettingsBtn")),
      RectUserFG(el("RectUserFG")),
      GridPanelLayout3(el<TGridPanelLayout>("GridPanelLayout3")),
      GridPanelLayout1(el<TGridPanelLayout>("GridPanelLayout1")),
      Panellogo(el("Panellogo")),
      PanelA1(el("PanelA1")),
      PanelB1(el("PanelB1")),
      PanelC1(el("PanelC1")),
      PanelD1(el("PanelD1")),
      LblShutdown(el<TLabel>("LblShutdown")),
      LblRestart(el<TLabel>("LblRestart")),
      lblSettings(el<TLabel>("lblSettings")),
      LblUserID(el<TLabel>("LblUserID")),
      lblKeypadStar(el<TLabel>("lblKeypadStar")),
      lblKeypadPound(el<TLabel>("lblKeypadPound")),
      RectKeypadStar(el<TRectangle>("RectKeypadStar"))
{
    setWindowTitle(tree_->root().caption);
    setFocusPolicy(Qt::StrongFocus);
    // Every pixel is painted by the tree's root: Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);

    StartupTimer.setInterval(1000);
    StartupTimer.setSingleShot(false);
    connect(&StartupTimer, &QTimer::timeout, this, [this] { services_.guard.run([this] { StartupTimerTimer(); }); });

    bindClickHandlers();
    checkSpannedItems();
    PanelC1.onResize = [this] { PanelC1Resize(); };
    tree_->setObserver(this);

    ensureLayout();
    FormCreate();
}

TScale1::~TScale1()
{
    tree_->setObserver(nullptr);
}

void TScale1::bindClickHandlers()
{
    clickHandlers_ = {
        {QStringLiteral("lblLoginBtnClick"), [this](ScreenElement&) { lblLoginBtnClick(); }},
        {QStringLiteral("lblSettingsClick"), [this](ScreenElement&) { lblSettingsClick(); }},
        {QStringLiteral("LblRestartClick"), [this](ScreenElement&) { LblRestartClick(); }},
        {QStringLiteral("LblShutdownClick"), [this](ScreenElement&) { LblShutdownClick(); }},
        {QStringLiteral("lblKeypad0Click"), [this](ScreenElement& sender) { lblKeypad0Click(sender); }},
        {QStringLiteral("lblKeypadStarClick"), [this](ScreenElement&) { lblKeypadStarClick(); }},
        {QStringLiteral("lblKeypadPoundClick"), [this](ScreenElement&) { lblKeypadPoundClick(); }},
    };
    // Every handler the layout names must exist; the digit keys are found through theirs.
    std::function<void(ScreenElement&)> visit = [&](ScreenElement& e) {
        const QString& handler = e.clickHandler();
        if (!handler.isEmpty() && !clickHandlers_.contains(handler))
            throw StationError(QStringLiteral("Screen layout: element %1 names an unknown handler %2").arg(e.name(), handler));
        if (handler == QLatin1String("lblKeypad0Click")) {
            if (e.tag() < 0 || e.tag() > 9 || keypadLabels_[size_t(e.tag())])
                throw StationError(QStringLiteral("Screen layout: digit key %1 has a bad tag %2").arg(e.name()).arg(e.tag()));
            keypadLabels_[size_t(e.tag())] = &tree_->get<TLabel>(e.name());
            keypadRects_[size_t(e.tag())] = &tree_->get<TRectangle>(QStringLiteral("RectKeypad%1").arg(e.tag()));
        }
        for (auto& c : e.children())
            visit(*c);
    };
    visit(tree_->root());
    for (size_t d = 0; d < keypadLabels_.size(); ++d)
        if (!keypadLabels_[d])
            throw StationError(QStringLiteral("Screen layout: there is no key for the digit %1").arg(d));
}

// FormCreate widens grid items by their index; an edit of the layout that moves them must fail
// here, by name, rather than widen the wrong tile.
void TScale1::checkSpannedItems() const
{
    struct Item {
        const TGridPanelLayout& grid;
        int index;
        const char* name;
    };
    const Item widened[] = {
        {GridPanelLayout3, 5, "PanelB2"},
        {GridPanelLayout3, 7, "PanelC1"},
        {GridPanelLayout3, 9, "PanelD2"},
        {GridPanelLayout1, 12, "PanelUserID"},
    };
    for (const Item& item : widened) {
        const QString found = item.grid.item(item.index).name();
        if (found != QLatin1String(item.name))
            throw StationError(QStringLiteral("Screen layout: item %1 of %2 is %3, where the reset expects %4")
                                   .arg(item.index)
                                   .arg(item.grid.name(), found, QLatin1String(item.name)));
    }
}

// ---- Reset, start-up, restart and shutdown ----

void TScale1::FormCreate()
{
    lblWeight.setVisible(false);
    lblWeight.setText(QStringLiteral("----"));
    RectLogoTorvane.setVisible(false);
    RectLogoDB.setVisible(false);
    PanelSettings.setVisible(false);
    PanelBtnSettingsBtn.setVisible(false);
    PanelLogin.setVisible(false);
    FDConnection1.disconnect();
    GridPanelLayout3.item(5).setColumnSpan(2);
    GridPanelLayout3.item(7).setColumnSpan(4);
    GridPanelLayout3.item(9).setColumnSpan(2);
    GridPanelLayout1.item(12).setColumnSpan(3);
    ensureLayout();
    RectUserFG.setVisible(false);
    FadeDuration = 250;
    FadeStep = 50;
}

void TScale1::FormShow()
{
    StartupTimer.start();
}

void TScale1::StartupTimerTimer()
{
    StartupTimer.stop();
    lblWeight.setVisible(true);
    FadeIn(RectLogoTorvane, FadeDuration, FadeStep);
    FadeIn(PanelBtnSettingsBtn, FadeDuration, FadeStep);
    FDConnection1.connect();
    QLogo.open();
    loadLogoPicture();
    FadeOut(RectLogoTorvane, FadeDuration, FadeStep);
    FadeIn(RectLogoDB, FadeDuration, FadeStep);
    FadeIn(RectUserFG, FadeDuration, FadeStep);
}

void TScale1::loadLogoPicture()
{
    const auto& row = QLogo.current();
    logoFill_.load((row && row->LOGO_DATA) ? *row->LOGO_DATA : QByteArray(), logoDeviceSize());
}

QSize TScale1::logoDeviceSize() const
{
    const QSizeF size = RectLogoDB.bounds().size() * devicePixelRatioF();
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

void TScale1::refreshLogoIfResized()
{
    if (logoRefreshQueued_ || !logoFill_.stale(logoDeviceSize()))
        return;
    // Never inside painting: the decode runs once the current event is done, once for any number
    // of size changes before it.
    logoRefreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        logoRefreshQueued_ = false;
        services_.guard.run([this] {
            if (logoFill_.stale(logoDeviceSize()))
                logoFill_.refresh(logoDeviceSize());
        });
    });
}

void TScale1::fadeOutStation()
{
    FadeOut(PanelSettings, FadeDuration, FadeStep);
    FadeOut(RectUserFG, FadeDuration, FadeStep);
    FadeOut(RectLogoDB, FadeDuration, FadeStep);
    FadeOut(PanelBtnSettingsBtn, FadeDuration, FadeStep);
}

void TScale1::LblRestartClick()
{
    fadeOutStation();
    FormCreate();
    Delay(FadeDuration * kRestartPauseFades);
    StartupTimer.start();
}

void TScale1::LblShutdownClick()
{
    fadeOutStation();
    services_.halt();
}

// ---- Overlays and scaling ----

void TScale1::lblSettingsClick()
{
    if (PanelLogin.visible())
        FadeOut(PanelLogin, FadeDuration, FadeStep);
    if (PanelSettings.visible()) {
        FadeOut(PanelSettings, FadeDuration, FadeStep);
        return;
    }
    PanelC1Resize();
    FadeIn(PanelSettings, FadeDuration, FadeStep);
}

void TScale1::lblLoginBtnClick()
{
    if (PanelSettings.visible())
        FadeOut(PanelSettings, FadeDuration, FadeStep);
    if (PanelLogin.visible()) {
        FadeOut(PanelLogin, FadeDuration, FadeStep);
        return;
    }
    LblUserID.setText(QString());
    LblUserID.setTag(0);
    PanelC1Resize();
    FadeIn(PanelLogin, FadeDuration, FadeStep);
}

void TScale1::PanelC1Resize()
{
    // Sums in double precision, stored as single precision like every position.
    const auto single = [](double v) { return double(float(v)); };
    const double x = single(Panellogo.bounds().width() + kOverlayLeftGap);
    const double y = single(PanelA1.bounds().height() + kOverlayTopGap);
    const double w = single(PanelC1.bounds().width());
    const double h = single(PanelC1.bounds().height() + PanelB1.bounds().height() + PanelD1.bounds().height()
                            + kOverlayExtraHeight);
    for (ScreenElement* overlay : {&PanelSettings, &PanelLogin}) {
        overlay->setPosition({x, y});
        overlay->setSize({w, h});
    }

    const double scale = std::min(width() / kDesignWidth, height() / kDesignHeight);
    const double base = scale * kBaseFontSize;
    LblShutdown.setFontSize(float(base));
    LblRestart.setFontSize(float(base));
    lblSettings.setFontSize(float(base));
    lblWeight.setFontSize(float(base * 10));
    Edges m = lblWeight.margins();
    m.bottom = float(base * 2.5);
    lblWeight.setMargins(m);
    for (TLabel* key : keypadLabels_)
        key->setFontSize(float(base * 2));
    lblKeypadStar.setFontSize(float(base * 2));
    lblKeypadPound.setFontSize(float(base * 2));
    LblUserID.setFontSize(float(base * 2));
}

// ---- User-ID keypad ----

void TScale1::lblKeypad0Click(ScreenElement& sender)
{
    const qint64 d = sender.tag();
    if (d < 0 || d > 9)
        throw StationError(QStringLiteral("%1 is not a digit key").arg(sender.name()));
    TRectangle& key = *keypadRects_[size_t(d)];
    key.setFillColor(kKeyFlash);
    EventPump();
    if (LblUserID.tag() < kMaxUserIdDigits) {
        LblUserID.setText(LblUserID.text() + QString::number(d));
        LblUserID.setTag(LblUserID.tag() + 1);
    }
    Delay(FadeStep);
    key.setFillColor(kKeyAtRest);
    EventPump();
}

void TScale1::lblKeypadStarClick()
{
    RectKeypadStar.setFillColor(kKeyFlash);
    EventPump();
    if (LblUserID.tag() != 0) {
        LblUserID.setTag(LblUserID.tag() - 1);
        LblUserID.setText(LblUserID.text().left(qsizetype(LblUserID.tag())));
    }
    Delay(FadeStep);
    RectKeypadStar.setFillColor(kKeyAtRest);
    EventPump();
}

void TScale1::lblKeypadPoundClick()
{
    FadeOut(PanelLogin, FadeDuration, FadeStep);
}

// ---- Keyboard shortcuts ----

void TScale1::FormKeyDown(const KeyPress& k)
{
    if (PanelLogin.visible()) {
        if (k.KeyChar >= u'0' && k.KeyChar <= u'9')
            lblKeypad0Click(*keypadLabels_[size_t(k.KeyChar - u'0')]);
        if (k.KeyChar == u'#')
            lblKeypadPoundClick();
        if (k.Key == vkEscape)
            lblKeypadPoundClick();
        if (k.KeyChar == u'.')
            lblKeypadStarClick();
        if (k.KeyChar == u'*')
            lblKeypadStarClick();
        if (k.Key == vkBack)
            lblKeypadStarClick();
        if (k.Key == vkDelete)
            lblKeypadStarClick();
    } else if (PanelSettings.visible()) {
        if (k.Key == vkEscape)
            lblSettingsClick();
        if (k.Key == vkDelete)
            lblSettingsClick();
        if (k.Key == vkBack)
            lblSettingsClick();
        if (k.Key == vkReturn)
            lblSettingsClick();
        if (k.KeyChar == u's' && !k.Shift)
            lblSettingsClick();
        if (k.KeyChar == u'S' && k.Shift)
            LblShutdownClick();
        if (k.KeyChar == u'Q' && k.Shift)
            LblShutdownClick();
        if (k.KeyChar == u'R' && k.Shift)
            LblRestartClick();
    } else {
        if (k.KeyChar == u'l')
            lblLoginBtnClick();
        if (k.Key == vkReturn)
            lblLoginBtnClick();
        if (k.KeyChar == u's')
            lblSettingsClick();
    }
}

// ---- Layout, painting and input ----

void TScale1::ensureLayout()
{
    if (!layoutDirty_)
        return;
    layoutDirty_ = false;
    layoutTree(tree_->root(), QSizeF(width(), height()));
    update();
}

void TScale1::elementChanged(const QRectF& area)
{
    // One unit more on each side covers the antialiased edge.
    update(area.toAlignedRect().adjusted(-1, -1, 1, 1));
}

void TScale1::layoutChanged()
{
    layoutDirty_ = true;
    update();
}

void TScale1::paintEvent(QPaintEvent* e)
{
    services_.guard.run([&] { ensureLayout(); });
    // Painting is where a change of the device pixel ratio (another monitor, another scale)
    // shows first.
    refreshLogoIfResized();
    QPainter painter(this);
    paintTree(painter, tree_->root(), e->rect());
}

void TScale1::resizeEvent(QResizeEvent*)
{
    layoutDirty_ = true;
    services_.guard.run([this] { ensureLayout(); });
}

void TScale1::showEvent(QShowEvent*)
{
    if (shown_)
        return;
    shown_ = true;
    services_.guard.run([this] { FormShow(); });
}

void TScale1::mousePressEvent(QMouseEvent* e)
{
    services_.guard.run([&] { ensureLayout(); });
    pressed_ = elementAt(tree_->root(), e->position());
}

void TScale1::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The platform's rule: the second tap of a double tap is a double click, which is no click,
    // so a double tap on a tile or on Restart acts once. The keys that type are the exception: a
    // quickly repeated digit or "<" must not be lost.
    mousePressEvent(e);
    const bool typing = pressed_ && (pressed_->clickHandler() == QLatin1String("lblKeypad0Click")
                                     || pressed_->clickHandler() == QLatin1String("lblKeypadStarClick"));
    if (!typing)
        pressed_ = nullptr;
}

void TScale1::mouseReleaseEvent(QMouseEvent* e)
{
    ScreenElement* pressed = std::exchange(pressed_, nullptr);
    ScreenElement* hit = elementAt(tree_->root(), e->position());
    if (!hit || hit != pressed || hit->clickHandler().isEmpty())
        return;
    const auto& handler = clickHandlers_[hit->clickHandler()];
    services_.guard.run([&] { handler(*hit); });
}

void TScale1::keyPressEvent(QKeyEvent* e)
{
    const auto key = translateKey(*e);
    if (!key)
        return;
    services_.guard.run([&] { FormKeyDown(*key); });
}
