#pragma once

#include <QByteArray>
#include <optional>
#include <vector>

// Qt's BMP and GIF readers show a file that ends early with the missing part left blank or
// garbage, and report no error. These check that the file holds its whole picture, so that a
// truncated file fails like it does in every other format, and a small file declaring a huge
// picture fails quickly instead of making Qt fill it.

// An uncompressed BMP holds every row its header declares; a run-length encoded one ends with its
// end-of-picture code. A header of no known size or compression is no BMP.
bool bmpComplete(const QByteArray& bytes);
// A GIF ends with its trailer, and its bytes can hold the pixels it declares (its screen and its
// first picture).
bool gifComplete(const QByteArray& bytes);

// The AND mask of an icon file's first image where that image has 24 bits a pixel, whose
// transparency lies in the mask alone: one flag a pixel, row after row from the top, true where
// the pixel is transparent. Nothing for any other icon or when the mask is cut short.
std::optional<std::vector<bool>> icoMask24(const QByteArray& bytes, int width, int height);
