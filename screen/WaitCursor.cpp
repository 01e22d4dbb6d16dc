/*
 * Shows the wait cursor from begin() until 50 ms after end(), so that operations in quick
 * succession share one override.
 */
#include "screen/WaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

WaitCursor::WaitCursor()
{
    linger_.setSingleShot(true);
    linger_.setInterval(50);
    QObject::connect(&linger_, &QTimer::timeout, [this] { restore(); });
}

WaitCursor::~WaitCursor()
{
    restore();
}

void WaitCursor::begin()
{
    linger_.stop();
    // A second override would outlast restore(), which takes back just one.
    if (shown_ || !qGuiApp)
        return;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    shown_ = true;
}

void WaitCursor::end()
{
    if (shown_)
        linger_.start();
}

void WaitCursor::restore()
{
    linger_.stop();
    if (!shown_)
        return;
    QGuiApplication::restoreOverrideCursor();
    shown_ = false;
}
