#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageReader>

// ICO, its first image by Qt's reader. Qt shows a 24-bit icon opaque: its transparency lies in its
// AND mask alone, which makes its masked pixels clear here, as the Windows decoder shows them. A
// null image when Qt's reader fails.
QImage decodeIco(const QByteArray& bytes, QImageReader& reader);
