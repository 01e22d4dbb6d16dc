#pragma once

#include <QDialog>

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

private:
    QCheckBox* restart_;
    QStackedWidget* pages_;
    QLabel* notSaved_;
};
