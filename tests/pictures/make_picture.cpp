// Writes a quadrant (or photo-like) picture file of any size with the tests' fixture code, for the end-to-end
// tests and the fuzzer's seeds:
//   make_picture png|png-interlaced|photo-png|jpeg|jpeg-progressive|tiff|tiff-tiled WIDTH HEIGHT FILE
#include "support/PictureFiles.h"

#include <QFile>
#include <cstdio>
#include <cstring>

using namespace testsupport;

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_picture FORMAT WIDTH HEIGHT FILE\n");
        return 2;
    }
    const QSize size(std::atoi(argv[2]), std::atoi(argv[3]));
    const char* format = argv[1];
    QByteArray bytes;
    if (!std::strcmp(format, "png"))
        bytes = quadrantPng(size);
    else if (!std::strcmp(format, "png-interlaced"))
        bytes = quadrantPng(size, true);
    else if (!std::strcmp(format, "photo-png"))
        bytes = photoPng(size);
    else if (!std::strcmp(format, "jpeg"))
        bytes = quadrantJpeg(size);
    else if (!std::strcmp(format, "jpeg-progressive"))
        bytes = quadrantJpeg(size, true);
    else if (!std::strcmp(format, "tiff"))
        bytes = quadrantTiff(size);
    else if (!std::strcmp(format, "tiff-tiled"))
        bytes = quadrantTiff(size, true);
    if (bytes.isEmpty() || size.isEmpty()) {
        std::fprintf(stderr, "make_picture: unknown format %s or empty size\n", format);
        return 2;
    }
    QFile out(QString::fromLocal8Bit(argv[4]));
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() ? 0 : 1;
}
