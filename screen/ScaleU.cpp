/*
 * Takes the station's screen from its first reset through start-up, overlays and keypad to restart
 * or shutdown. The constructor checks the layout and ends in FormCreate(); the first show arms
 * StartupTimer, whose tick connects, reads the logo and fades the station in. Taps and key presses
 * end in the same handlers, so both work on the same state: which overlay is visible, and the text
 * of LblUserID with its tag. Handlers can run nested, as the keypad ones pump events, and their
 * steps are ordered for that.
 */
#include "screen/ScaleU.h"

#include "elements/QueuedInput.h"
#include "transitions/Code1.h"

#include <QElapsedTimer>
#include <algorithm>

namespace {

// This has to equal the default fill of the layout's key tiles, opaque black, or a key would keep
// another colour after its first flash.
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

// Being private, the template is needed in this source file alone, so its body can stay out of the
// header.
template <class Operation> void TScale1::database(Operation operation)
{
    operation();
    dropQueuedInput();
}

// Members are built in the order the header declares them, not in the order of this list.
// FDConnection1 reads the parameter before dependencies_ takes it over by move; logoFill_ is built
// after that move and so has to read the member.
TScale1::TScale1(Dependencies dependencies, QWidget* parent)
    : ElementHost(dependencies.guard, dependencies.layout(), parent),
      FDConnection1(dependencies.settings, dependencies.driverManager),
      QLogo(QStringLiteral("QLogo"), FDConnection1, &waitCursor_),
      dependencies_(std::move(dependencies)),
      lblWeight(element<TLabel>("lblWeight")),
      RectLogoTorvane(element<TRectangle>("RectLogoTorvane")),
      RectLogoDB(element<TRectangle>("RectLogoDB")),
      logoFill_(RectLogoDB, dependencies_.startLogoDecoding),
      PanelSettings(element("PanelSettings")),
      PanelLogin(element("PanelLogin")),
      PanelBtnSettingsBtn(element("PanelBtnSettingsBtn")),
      RectUserFG(element("RectUserFG")),
      GridPanelLayout3(element<TGridPanelLayout>("GridPanelLayout3")),
      GridPanelLayout1(element<TGridPanelLayout>("GridPanelLayout1")),
      Panellogo(element("Panellogo")),
      PanelA1(element("PanelA1")),
      PanelB1(element("PanelB1")),
      PanelC1(element("PanelC1")),
      PanelD1(element("PanelD1")),
      LblShutdown(element<TLabel>("LblShutdown")),
      LblRestart(element<TLabel>("LblRestart")),
      lblSettings(element<TLabel>("lblSettings")),
      LblUserID(element<TLabel>("LblUserID")),
      lblKeypadStar(element<TLabel>("lblKeypadStar")),
      lblKeypadPound(element<TLabel>("lblKeypadPound")),
      RectKeypadStar(element<TRectangle>("RectKeypadStar"))
{
    setFocusPolicy(Qt::StrongFocus);
    FDConnection1.setUnanswered(dependencies_.unanswered);

    // The timer repeats, so StartupTimerTimer() has to stop it; the first tick comes one second
    // after start().
    StartupTimer.setInterval(1000);
    StartupTimer.setSingleShot(false);
    connect(&StartupTimer, &QTimer::timeout, this, [this] { guard().run([this] { StartupTimerTimer(); }); });

    // Set before any query can run. Pieces that come outside an Expected scope are ignored by
    // logoFill_.
    QLogo.setPictureArrival([this](QByteArrayView piece) { logoFill_.arrived(piece); });
    bindClickHandlers();
    findDigitKeys();
    checkSpannedItems();
    refreshWhenStale(
        RectLogoDB, [this](QSize size) { return logoFill_.stale(size); },
        [this](QSize size) { logoFill_.refresh(size); });

    ensureLayout();
    FormCreate();
}

void TScale1::bindClickHandlers()
{
    const auto plain = [this](void (TScale1::*handler)()) {
        return ClickHandler{[this, handler](ScreenElement&) { (this->*handler)(); }};
    };
    setClickHandlers({
        {QStringLiteral("lblLoginBtnClick"), plain(&TScale1::lblLoginBtnClick)},
        {QStringLiteral("lblSettingsClick"), plain(&TScale1::lblSettingsClick)},
        {QStringLiteral("LblRestartClick"), plain(&TScale1::LblRestartClick)},
        {QStringLiteral("LblShutdownClick"), plain(&TScale1::LblShutdownClick)},
        {QStringLiteral("lblKeypad0Click"), {[this](ScreenElement& sender) { lblKeypad0Click(sender); }, true}},
        {QStringLiteral("lblKeypadStarClick"), {plain(&TScale1::lblKeypadStarClick).run, true}},
        {QStringLiteral("lblKeypadPoundClick"), plain(&TScale1::lblKeypadPoundClick)},
    });
}

// The digit keys are the elements that name the digit handler, each with its digit as tag, and a
// key face RectKeypad<digit>.
void TScale1::findDigitKeys()
{
    const std::function<void(ScreenElement&)> visit = [&](ScreenElement& e) {
        if (e.clickHandler() == QLatin1String("lblKeypad0Click")) {
            // The range is tested first, as the tag then indexes the array. A slot already filled
            // means that two keys claim one digit: a second key tagged 7 throws here.
            if (e.tag() < 0 || e.tag() > 9 || keypadLabels_[size_t(e.tag())])
                throw StationError(QStringLiteral("Screen layout: digit key %1 has a bad tag %2").arg(e.name()).arg(e.tag()));
            keypadLabels_[size_t(e.tag())] = &tree().get<TLabel>(e.name());
            keypadRects_[size_t(e.tag())] = &tree().get<TRectangle>(QStringLiteral("RectKeypad%1").arg(e.tag()));
        }
        for (auto& c : e.children())
            visit(*c);
    };
    visit(tree().root());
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
    // Each index here has its setColumnSpan() call in FormCreate(); the two lists have to change
    // together.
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
    // A restart can arrive here with the connection still open; closing it makes the next start-up
    // connect and query afresh.
    database([this] { FDConnection1.disconnect(); });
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
    QElapsedTimer total, step;
    total.start();
    StartUpRecord record;
    // Stopped before the fades and the database work, so that the one-second timer cannot begin a
    // second start-up on top of this one.
    StartupTimer.stop();
    lblWeight.setVisible(true);
    FadeIn(RectLogoTorvane, FadeDuration, FadeStep);
    FadeIn(PanelBtnSettingsBtn, FadeDuration, FadeStep);
    step.start();
    database([this] { FDConnection1.connect(); });
    record.connectMs = step.restart();
    {
        // The logo is decoded while the query reads it.
        const LogoFill::Expected logo(logoFill_, deviceSize(RectLogoDB));
        // The picture's pieces arrive during open(), so the Expected above must already exist, and
        // loadLogoPicture() must run before its scope ends, or the decoding they fed is dropped.
        // If the device size has changed by then, load() decodes again from the complete bytes.
        database([this] { QLogo.open(); });
        record.queryMs = step.restart();
        loadLogoPicture();
        record.decodeMs = step.elapsed();
    }
    const auto& row = QLogo.current();
    const bool picture = row && row->LOGO_DATA;
    // A picture of zero bytes is recorded as 0 with the format "unknown"; -1 with "none" is kept
    // for no row or NULL.
    record.logoBytes = picture ? row->LOGO_DATA->size() : -1;
    record.logoFormat = logoFormatName(picture ? QByteArrayView(*row->LOGO_DATA) : QByteArrayView(), picture);
    FadeOut(RectLogoTorvane, FadeDuration, FadeStep);
    FadeIn(RectLogoDB, FadeDuration, FadeStep);
    FadeIn(RectUserFG, FadeDuration, FadeStep);
    record.totalMs = total.elapsed();
    if (dependencies_.startedUp)
        dependencies_.startedUp(record);
}

void TScale1::loadLogoPicture()
{
    const auto& row = QLogo.current();
    // No row and NULL both become empty bytes, for which load() clears the fill, so a logo from an
    // earlier start-up does not stay.
    logoFill_.load((row && row->LOGO_DATA) ? *row->LOGO_DATA : QByteArray(), deviceSize(RectLogoDB));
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
    // FormCreate() has just set FadeDuration to 250, so this waits 250 * 10 = 2500 ms; the timer's
    // first tick comes another second later.
    Delay(FadeDuration * kRestartPauseFades);
    StartupTimer.start();
}

void TScale1::LblShutdownClick()
{
    fadeOutStation();
    dependencies_.halt();
}

// ---- Overlays and scaling ----

void TScale1::lblSettingsClick()
{
    // Both overlays take the same rectangle, so the other one goes first.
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
    // Text and tag are cleared together, since the keypad handlers take the tag as the length of
    // the text. Each opening of the keypad thus starts with an empty ID.
    LblUserID.setText(QString());
    LblUserID.setTag(0);
    PanelC1Resize();
    FadeIn(PanelLogin, FadeDuration, FadeStep);
}

void TScale1::PanelC1Resize()
{
    // Sums in double precision, stored as single precision like every position.
    const auto toSingle = [](double v) { return double(float(v)); };
    const double x = toSingle(Panellogo.bounds().width() + kOverlayLeftGap);
    const double y = toSingle(PanelA1.bounds().height() + kOverlayTopGap);
    const double w = toSingle(PanelC1.bounds().width());
    const double h = toSingle(PanelC1.bounds().height() + PanelB1.bounds().height() + PanelD1.bounds().height()
                            + kOverlayExtraHeight);
    for (ScreenElement* overlay : {&PanelSettings, &PanelLogin}) {
        overlay->setPosition({x, y});
        overlay->setSize({w, h});
    }

    // The tighter direction decides. A window of 960 by 1080 gives min(0.5, 1) = 0.5 and a base of
    // 20: the weight gets size 200 with a bottom margin of 50, the keys get 40.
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
    // The digit lands before events run: a tap already queued behind this one runs nested in the
    // pump and must append after it, so the field shows the digits in the order they were typed.
    if (LblUserID.tag() < kMaxUserIdDigits) {
        // With "123" and tag 3, a 7 gives "1237" and tag 4; the next digit key only flashes.
        LblUserID.setText(LblUserID.text() + QString::number(d));
        LblUserID.setTag(LblUserID.tag() + 1);
    }
    EventPump();
    Delay(FadeStep);
    key.setFillColor(kKeyAtRest);
    EventPump();
}

void TScale1::lblKeypadStarClick()
{
    RectKeypadStar.setFillColor(kKeyFlash);
    // As for a digit: the deletion lands in the order of the taps.
    if (LblUserID.tag() != 0) {
        // The tag goes down first because left() cuts to its new value: "1237" with tag 4 becomes
        // tag 3 and "123". With an empty ID this is skipped and the key only flashes.
        LblUserID.setTag(LblUserID.tag() - 1);
        LblUserID.setText(LblUserID.text().left(qsizetype(LblUserID.tag())));
    }
    EventPump();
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
    // The overlay seen on entry picks one set of keys for the whole press, so an Escape that
    // closes a panel cannot also act on the screen below it.
    if (PanelLogin.visible()) {
        // '7' - '0' = 7 picks the label whose tag is 7, so a typed digit takes the same path as a
        // tap and flashes the same key.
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
        // Letter case and Shift must agree: a plain s closes the panel, while shutdown and restart
        // need a capital with Shift held, so Caps Lock alone does not set them off.
        if (k.KeyChar == u's' && !k.Shift)
            lblSettingsClick();
        if (k.KeyChar == u'S' && k.Shift)
            LblShutdownClick();
        if (k.KeyChar == u'Q' && k.Shift)
            LblShutdownClick();
        if (k.KeyChar == u'R' && k.Shift)
            LblRestartClick();
    } else {
        // Shutdown and restart have no key here; the settings overlay has to be open first.
        if (k.KeyChar == u'l')
            lblLoginBtnClick();
        if (k.Key == vkReturn)
            lblLoginBtnClick();
        if (k.KeyChar == u's')
            lblSettingsClick();
    }
}

// ---- Layout and input ----

void TScale1::laidOut(const std::vector<ScreenElement*>& resized)
{
    if (std::find(resized.begin(), resized.end(), &PanelC1) != resized.end())
        PanelC1Resize();
}

void TScale1::showEvent(QShowEvent*)
{
    // A widget can be shown again after it was hidden; just the first show may arm the start-up.
    if (shown_)
        return;
    shown_ = true;
    guard().run([this] { FormShow(); });
}

void TScale1::keyPressEvent(QKeyEvent* e)
{
    const auto key = translateKey(*e);
    if (!key)
        return;
    guard().run([&] { FormKeyDown(*key); });
}
