/*
 * Shows an error on two stacked pages, a summary and the full report, above one OK button.
 * closeAfter starts a one-second timer that accepts the dialog at zero, and an application-wide
 * event filter stops it at the first input on the dialog. A running timer is the sign that a
 * countdown is on: the text and the filter both go by it. The caller reads the restart box once
 * the dialog has closed.
 */
#include "app/errors/ErrorDialog.h"

#include "elements/InputEvents.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QApplication>

// Widgets are made without a parent; the layouts and the stack hand them to the dialog, which
// deletes them with itself.
ErrorDialog::ErrorDialog(const QString& message, const QString& report, QWidget* parent)
    : QDialog(parent), restart_(new QCheckBox), pages_(new QStackedWidget), notSaved_(new QLabel),
      countdownText_(new QLabel)
{
    setWindowTitle(QStringLiteral("Error occurred"));
    setModal(true);
    // Readable at arm's length on a touch screen at the scale.
    QFont big = font();
    big.setPixelSize(24);
    setFont(big);
    setMinimumSize(900, 520);

    auto* summary = new QWidget;
    auto* summaryLayout = new QVBoxLayout(summary);
    auto* header = new QLabel(QStringLiteral("The application has encountered a problem. We are sorry for the inconvenience."));
    QFont bold = big;
    bold.setBold(true);
    header->setFont(bold);
    header->setWordWrap(true);
    auto* messageBox = new QPlainTextEdit(message);
    messageBox->setObjectName(QStringLiteral("message"));
    messageBox->setReadOnly(true);
    restart_->setText(QStringLiteral("Restart application"));
    restart_->setChecked(true);
    restart_->setStyleSheet(QStringLiteral("QCheckBox { font-size: 24px; } QCheckBox::indicator { width: 32px; height: 32px; }"));
    auto* more = new QLabel(QStringLiteral("To see what data this error report contains, <a href=\"details\">click here.</a>"));
    more->setObjectName(QStringLiteral("detailsLink"));
    more->setTextFormat(Qt::RichText);
    more->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The link's target is not looked at: any activation opens the details.
    connect(more, &QLabel::linkActivated, this, [this] { showDetails(); });
    summaryLayout->addWidget(header);
    summaryLayout->addWidget(messageBox, 1);
    notSaved_->setObjectName(QStringLiteral("reportNotSaved"));
    notSaved_->setWordWrap(true);
    // A path may hold characters that rich text would take for markup.
    notSaved_->setTextFormat(Qt::PlainText);
    notSaved_->hide();
    summaryLayout->addWidget(notSaved_);
    summaryLayout->addWidget(restart_);
    summaryLayout->addWidget(more);
    countdownText_->setObjectName(QStringLiteral("countdown"));
    countdownText_->hide();
    summaryLayout->addWidget(countdownText_);
    countdown_.setInterval(1000);
    // With 3 seconds the text shows 3 at once, then 2 and 1, and the third tick closes the dialog.
    connect(&countdown_, &QTimer::timeout, this, [this] {
        if (--secondsLeft_ <= 0) {
            countdown_.stop();
            accept();
        } else {
            showCountdown();
        }
    });
    connect(restart_, &QCheckBox::toggled, this, [this] { showCountdown(); });

    auto* details = new QPlainTextEdit(report);
    details->setObjectName(QStringLiteral("report"));
    details->setReadOnly(true);
    details->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The order matters: showDetails and showsDetails take the details as index 1.
    pages_->addWidget(summary);
    pages_->addWidget(details);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setMinimumSize(160, 64);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addWidget(buttons);
    buttons->button(QDialogButtonBox::Ok)->setFocus();
}

bool ErrorDialog::restartTicked() const
{
    // Read apart from the dialog's result, so a ticked box counts even when the dialog is
    // dismissed with Escape.
    return restart_->isChecked();
}

bool ErrorDialog::showsDetails() const
{
    return pages_->currentIndex() == 1;
}

void ErrorDialog::setReportNotSaved(const QString& path)
{
    notSaved_->setText(QStringLiteral("The bug report could not be saved to %1.").arg(QDir::toNativeSeparators(path)));
    notSaved_->show();
}

void ErrorDialog::showDetails()
{
    pages_->setCurrentIndex(1);
}

void ErrorDialog::closeAfter(int seconds)
{
    // Zero or less leaves the dialog open until it is answered.
    if (seconds <= 0)
        return;
    secondsLeft_ = seconds;
    // Started before showCountdown, which does nothing while the timer is stopped.
    countdown_.start();
    showCountdown();
    // Whatever child the operator touches, the dialog hears of it first.
    qApp->installEventFilter(this);
}

void ErrorDialog::showCountdown()
{
    if (!countdown_.isActive())
        return;
    countdownText_->setText((restart_->isChecked() ? QStringLiteral("The application restarts by itself in %1 s.")
                                                   : QStringLiteral("This message closes by itself in %1 s."))
                                .arg(secondsLeft_));
    countdownText_->show();
}

bool ErrorDialog::eventFilter(QObject* watched, QEvent* e)
{
    // The filter sees the events of the application's other objects too. isAncestorOf leaves out
    // the dialog itself, hence the first test, and the cast holds only for widgets.
    const bool onThisDialog = watched == this || (watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched)));
    if (countdown_.isActive() && onThisDialog && isInputEvent(e->type()) && e->type() != QEvent::MouseMove) {
        countdown_.stop();
        countdownText_->hide();
        qApp->removeEventFilter(this);
    }
    // Nothing is swallowed: the touch that stops the count also reaches what it landed on.
    return false;
}
