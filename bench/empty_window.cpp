// The start-up baseline: an empty full-screen Qt window, started and measured the same way as
// the station, shows what part of the station's start-up is Qt's and the X server's own.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty Qt window"));
    window.showFullScreen();
    return QApplication::exec();
}
