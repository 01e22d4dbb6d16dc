#pragma once

#include "data/FDConnection.h"
#include "data/LogoPicture.h"
#include "data/LogoQuery.h"
#include "screen/EventGuard.h"
#include "screen/KeyInput.h"
#include "screen/LogoFill.h"
#include "screen/StationLayout.h"
#include "screen/WaitCursor.h"
#include "elements/ScreenElement.h"

#include <QHash>
#include <QTimer>
#include <QWidget>
#include <array>

// The station's one screen: a single widget that owns the element tree, lays it out, paints it,
// routes taps and keys to the handlers below, and owns the start-up timer and the database objects.
class TScale1 : public QWidget, private ScreenTree::Observer {
public:
    struct Services {
        EventGuard& guard;
        FDConnection::SettingsSource settings;
        // Ends the process with exit code 0; never returns.
        std::function<void()> halt;
        QString driverManager = OdbcApi::defaultLibrary();
        // The screen's element tree; tests give edited layouts.
        std::function<std::unique_ptr<ScreenTree>()> layout = buildStationScreen;
        // Decodes the database logo for a size in device pixels; tests count the calls.
        LogoFill::Decode decodeLogo = [](const QByteArray& bytes, QSize size) { return decodeLogoPicture(bytes, size); };
    };

    // Builds the tree, runs the first layout pass and then the reset (FormCreate). Errors leave
    // the constructor: the caller decides how a screen that cannot be created ends.
    explicit TScale1(Services services, QWidget* parent = nullptr);
    ~TScale1() override;

    ScreenTree& tree() const { return *tree_; }
    // Lays the tree out now if anything changed since the last pass.
    void ensureLayout();

    // The handlers, named after their element and event.
    void FormCreate();
    void FormShow();
    void FormKeyDown(const KeyPress& key);
    void StartupTimerTimer();
    void LblRestartClick();
    void LblShutdownClick();
    void lblSettingsClick();
    void lblLoginBtnClick();
    void PanelC1Resize();
    // One handler for all ten digit keys: the sender's tag is its digit.
    void lblKeypad0Click(ScreenElement& sender);
    // The "<" key: deletes the last digit.
    void lblKeypadStarClick();
    // The "X" key: closes the keypad.
    void lblKeypadPoundClick();

    // One-shot in effect: armed by FormShow and by a Restart, stopped by the start-up it runs.
    QTimer StartupTimer;

private:
    // Before the query, which is told about its work.
    WaitCursor waitCursor_;

public:
    // The station's one connection and its one query.
    FDConnection FDConnection1;
    LogoQuery QLogo;
    // Timing of every fade and of the key flash, in milliseconds.
    int FadeDuration = 250;
    int FadeStep = 50;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void elementChanged(const QRectF& area) override;
    void layoutChanged() override;
    void bindClickHandlers();
    void checkSpannedItems() const;
    void loadLogoPicture();
    // The size the database logo's rectangle covers in device pixels.
    QSize logoDeviceSize() const;
    // Decodes the logo again, after the current event, when its rectangle's device size changed.
    void refreshLogoIfResized();
    // The screen's part of Restart and Shutdown: everything the start-up showed fades away.
    void fadeOutStation();

    template <class T = ScreenElement> T& el(const char* name) { return tree_->get<T>(QLatin1String(name)); }

    Services services_;
    std::unique_ptr<ScreenTree> tree_;
    bool layoutDirty_ = true;
    bool shown_ = false;
    ScreenElement* pressed_ = nullptr;
    QHash<QString, std::function<void(ScreenElement&)>> clickHandlers_;

    TLabel& lblWeight;
    // The built-in logo, shown until the database logo is loaded.
    TRectangle& RectLogoTorvane;
    TRectangle& RectLogoDB;
    LogoFill logoFill_;
    bool logoRefreshQueued_ = false;
    ScreenElement& PanelSettings;
    ScreenElement& PanelLogin;
    ScreenElement& PanelBtnSettingsBtn;
    ScreenElement& RectUserFG;
    TGridPanelLayout& GridPanelLayout3;
    TGridPanelLayout& GridPanelLayout1;
    ScreenElement& Panellogo;
    ScreenElement& PanelA1;
    ScreenElement& PanelB1;
    ScreenElement& PanelC1;
    ScreenElement& PanelD1;
    TLabel& LblShutdown;
    TLabel& LblRestart;
    TLabel& lblSettings;
    // The typed user ID; its tag counts the digits typed.
    TLabel& LblUserID;
    TLabel& lblKeypadStar;
    TLabel& lblKeypadPound;
    TRectangle& RectKeypadStar;
    std::array<TLabel*, 10> keypadLabels_{};
    std::array<TRectangle*, 10> keypadRects_{};
};
