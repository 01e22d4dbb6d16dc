// libFuzzer target over the picture decoding, in process so that the sanitizers see every fault:
// the same decoder, for the same logo cell, that the decoding process runs for the station.
#include "picture/PictureDecoder.h"

#include <QCoreApplication>
#include <QImageReader>

namespace {

// Qt's image plugins are found through the application object.
int argc = 1;
char name[] = "picture_fuzzer";
char* argv[] = {name, nullptr};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static QCoreApplication app(argc, argv);
    QImageReader::setAllocationLimit(512);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    PictureInput input(bytes);
    PictureDecoder decoder(input, QSize(466, 524));
    decoder.decode();
    return 0;
}
