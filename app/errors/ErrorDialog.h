#pragma once

#include <QDialog>
#include <QTimer>

class QCheckBox;
class QLabel;
class QStackedWidget;

// The modal dialog that tells the operator an error happened and offers to restart the program.
// Its "click here." link swaps the summary for the whole technical report.
class ErrorDialog : public QDialog {
public:
    ErrorDialog(const QString& message, const QString& report, QWidget* parent = nullptr);

    bool restartTicked() const;
    QCheckBox& restartBox() const { return *restart_; }
    bool showsDetails() const;
    void showDetails();
    // Says that the bug report could not be saved, and where it was to go.
    void setReportNotSaved(const QString& path);
    // Closes the dialog as its OK does once `seconds` have passed, counting down where the
    // operator sees it; a touch, click or key on the dialog stops the count (someone is there).
    void closeAfter(int seconds);
    bool countingDown() const { return countdown_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void showCountdown();

    QCheckBox* restart_;
    QStackedWidget* pages_;
    QLabel* notSaved_;
    QLabel* countdownText_;
    QTimer countdown_;
    int secondsLeft_ = 0;
};
