// libFuzzer target over the picture decoding, in process so that the sanitizers see every fault:
// the same decoder, for the same logo cell, that the decoding process runs for the station. The
// formats read whole come from the decoders' module built beside it, instrumented alike.
#include "picture/PictureDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    PictureInput input(bytes);
    PictureDecoder decoder(input, QSize(466, 524));
    decoder.decode();
    return 0;
}
