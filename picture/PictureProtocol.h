#pragma once

#include <QtGlobal>

// The largest picture side the station keeps. Larger pictures are scaled down to fit while they
// are decoded, keeping their aspect ratio: a logo never needs more, and a fill of 8192 × 8192
// is already 256 MiB.
constexpr int kLargestBitmapSide = 8192;

// The processor time the decoding process may use; the station waits this long and a little more.
constexpr int kDecodeCpuSeconds = 10;
// The largest picture file the decoding process reads; it refuses a larger one before decoding.
constexpr qint64 kLargestPictureFileBytes = qint64(512) << 20;

// What the decoding process writes on its standard output for a decoded picture: this header,
// then width × height pixels of 32-bit premultiplied ARGB, row after row. It reads the file's
// bytes on its standard input and exits 0 after a picture, non-zero for anything else.
struct PictureHeader {
    static constexpr quint32 kMagic = 0x5843504e; // "NPCX"
    quint32 magic = kMagic;
    quint32 width = 0;
    quint32 height = 0;
};

// What it writes instead when it gives no picture: this header, then `length` bytes (at most
// kMostReasonBytes) of UTF-8 that say why, for the bug report. Its standard error goes nowhere:
// what libraries print there, or a hostile decoder floods it with, never reaches the station.
struct FailureHeader {
    static constexpr quint32 kMagic = 0x4643504e; // "NPCF"
    quint32 magic = kMagic;
    quint32 length = 0;
};
constexpr quint32 kMostReasonBytes = 300;

// The decoding process's file name; it is installed beside the station.
#if defined(Q_OS_WIN)
constexpr const char* kPictureHelper = "NembrinScale-picture.exe";
#else
constexpr const char* kPictureHelper = "NembrinScale-picture";
#endif
