#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageReader>

// GIF, its first frame (the one the station shows) by Qt's reader. Qt shows a file that ends early
// with the missing part blank and reports no error: the file is read block by block to its
// trailer, every frame's LZW codes must be sound and hold the pixels the frame declares, and the
// first frame must lie on the screen; a small file declaring a huge picture fails quickly instead
// of making Qt fill it. A null image when the file is refused or Qt's reader fails.
QImage decodeGif(const QByteArray& bytes, QImageReader& reader);
