#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// How long the station waits for the decoding process: its processor-time limit and a little more.
extern const int kDecodeWallClockMs;

// NembrinScale-picture where the installation keeps it: beside this program, or in the folder the
// build was told (relative to this program's, so an installation can move as a whole).
QString defaultPictureHelper();

// Decodes the bytes of an image file (BMP, PNG, JPEG, GIF, TIFF, ICO or JPEG XR, recognised from
// the bytes; the first frame of a multi-frame file) in the decoding process beside the program,
// so that nothing the bytes make a decoder do can harm the station. The picture comes out at the
// `target` size in device pixels, or smaller on a side where the file is smaller; without a target,
// at the file's size scaled down to fit the largest side the station keeps (kLargestBitmapSide).
// Throws "Loading bitmap failed." for anything but a picture: undecodable bytes, and a decoding
// process that crashed, hit one of its limits, took longer than `timeoutMs`, wrote more than a
// picture or answered nonsense; the error's detail says which, with the process's own reason.
// A decoding program that cannot be started is an error naming its path. The process's output
// is read as it arrives and never held beyond the largest picture it may answer with.
QImage decodeLogoPicture(const QByteArray& bytes, QSize target = {}, const QString& helper = defaultPictureHelper(),
                         int timeoutMs = kDecodeWallClockMs);

// The picture that replaces a fill when the database has no picture: fully transparent pixels
// at the picture's previous size.
QImage clearedPicture(QSize size);
