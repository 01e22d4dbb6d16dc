#pragma once

#include "data/FDConnection.h"
#include "picture/client/PictureDecoding.h"
#include "data/LogoQuery.h"
#include "elements/ElementHost.h"
#include "elements/EventGuard.h"
#include "elements/ScreenElement.h"
#include "screen/KeyInput.h"
#include "screen/LogoFill.h"
#include "screen/StartUpRecord.h"
#include "screen/StationLayout.h"
#include "screen/WaitCursor.h"

#include <QTimer>
#include <array>

// The station's one screen: its elements, its handlers in the order of their steps, the start-up
// timer and the database objects. Showing the tree and turning taps into handler calls is the
// host's part.
class TScale1 : public ElementHost {
public:
    // What the screen is given by the program that shows it.
    struct Dependencies {
        EventGuard& guard;
        FDConnection::SettingsSource settings;
        // Ends the process with exit code 0; never returns.
        std::function<void()> halt;
        QString driverManager = OdbcApi::defaultLibrary();
        // The screen's element tree; tests give edited layouts.
        std::function<std::unique_ptr<ScreenTree>()> layout = buildStationScreen;
        // Starts decoding the database logo for a size in device pixels; tests count the calls.
        LogoFill::StartDecoding startLogoDecoding = [](QSize size) { return std::make_unique<PictureDecoding>(size); };
        // Hears what each start-up that reached the logo took (the system log keeps it).
        std::function<void(const StartUpRecord&)> startedUp = {};
        // Told, from another thread, of a database call that neither timed out nor could be
        // cancelled, while it holds the screen's thread.
        BoundedCalls::Unanswered unanswered = {};
    };

    // Builds the tree, runs the first layout pass and then the reset (FormCreate). Errors leave
    // the constructor: the caller decides how a screen that cannot be created ends.
    explicit TScale1(Dependencies dependencies, QWidget* parent = nullptr);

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
    // The query holds a pointer to it: declared first, it outlives the query.
    WaitCursor waitCursor_;

public:
    // The station's one connection and its one query.
    FDConnection FDConnection1;
    LogoQuery QLogo;
    // Timing of every fade and of the key flash, in milliseconds.
    int FadeDuration = 250;
    int FadeStep = 50;

protected:
    void laidOut(const std::vector<ScreenElement*>& resized) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void bindClickHandlers();
    void findDigitKeys();
    void checkSpannedItems() const;
    void loadLogoPicture();
    // Runs a database operation, which holds the screen's thread until the server answers, and
    // drops the input that reached the window meanwhile.
    template <class Operation> void database(Operation operation);
    // The screen's part of Restart and Shutdown: everything the start-up showed fades away.
    void fadeOutStation();

    template <class T = ScreenElement> T& element(const char* name) { return tree().get<T>(QLatin1String(name)); }

    Dependencies dependencies_;
    bool shown_ = false;

    TLabel& lblWeight;
    // The built-in logo, shown until the database logo is loaded.
    TRectangle& RectLogoTorvane;
    TRectangle& RectLogoDB;
    LogoFill logoFill_;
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
    // The digit keys by digit, found through their handler and tag.
    std::array<TLabel*, 10> keypadLabels_{};
    std::array<TRectangle*, 10> keypadRects_{};
};
