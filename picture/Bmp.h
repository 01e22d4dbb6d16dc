#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageReader>

// BMP, read by Qt's reader (by this module's own code for bit fields wider than eight bits), and
// shown as the Windows decoder shows it. Qt's reader shows a file that ends early with the
// missing rows blank and reports no error: a file must hold every row its header declares (a
// run-length encoded one must end with its end-of-bitmap code), so that a truncated file fails as
// in every other format, and a header of no known size or compression is no BMP. A null image
// when the file is refused or Qt's reader fails.
QImage decodeBmp(const QByteArray& bytes, QImageReader& reader);
