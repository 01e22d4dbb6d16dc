#pragma once

#include "data/StationSettings.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <functional>

namespace testsupport {

// Points every per-user folder (settings, bug reports, runtime files) at a fresh temporary
// folder for the lifetime of the object, so no test touches the real user's files.
class PrivateHome {
public:
    PrivateHome();
    QString path() const { return dir_.path(); }
    QString configDir() const;
    void writeStationIni(const QByteArray& content) const;
    // Gives the password the way a service gets it: a file in $CREDENTIALS_DIRECTORY.
    void giveCredential(const QByteArray& password) const;

private:
    QTemporaryDir dir_;
};

QString sourceDir();

// The message of the station error `f` raises; empty when it raises none.
QString errorOf(const std::function<void()>& f);

// Counts the QEvent::User events posted to it: stands in for input arriving at the screen.
class EventCounter : public QObject {
public:
    long events = 0;
    bool event(QEvent* e) override;
};

// The test database server started by the TestDb fixture (scripts/testdb).
QString testDbDir();
QString testDbPassword();
// The station's settings for the test database, through the driver named in NEMBRIN_TEST_DRIVER
// when that is set (the suites run once through each registered driver).
StationSettings testDbSettings();
// Whether the tests reach the database through the driver that behaves as DB2's.
bool testDbIsDb2();
// Runs SQL as the database administrator; fails the calling test on error.
void runSql(const QByteArray& sql);
// Makes `bytes` (null: SQL NULL) the picture of logo row `logoNum`, creating the row if needed.
void putLogo(const QByteArray& bytes, int logoNum = 7, bool null = false);
void deleteLogo(int logoNum = 7);
// Restores the fixture's table and its row 7 (the owner logo).
void resetLogoTable();
QByteArray ownerLogo();

// Encodes an image in a format Qt can write (PNG, BMP, JPEG, TIFF, ICO…).
QByteArray encode(const QImage& image, const char* format);
// A test picture whose four quadrants have different colours, so scaling and stretching show.
QImage quadrants(int width, int height);

// Runs a program the tests use to make sample files and returns the file `output` it wrote; fails
// the test when it is missing or fails.
QByteArray makeWith(const QString& program, const QStringList& args, const QString& output);

// A program in `dir` that is the shell script `script` (a decoding program that misbehaves).
QString shellScript(const QTemporaryDir& dir, const QByteArray& script);
// The largest difference between two colours in any of their four channels (0-255).
int channelDistance(QColor a, QColor b);
// A colour for a test's message: "#rrggbb alpha a".
QString describe(QColor c);
// Lossless formats (tolerance 0) must match every pixel; lossy ones are compared inside each
// quadrant, away from the edges where compression smears the colours.
bool samePixels(const QImage& a, const QImage& b, int tolerance);

} // namespace testsupport
