/*
 * Names a picture's format by comparing its first bytes with a table of signatures.
 */
#include "screen/StartUpRecord.h"

QString logoFormatName(QByteArrayView bytes, bool present)
{
    if (!present)
        return QStringLiteral("none");
    // The lengths are spelled out because some signatures contain zero bytes, where a C string
    // would end.
    const struct {
        QByteArrayView signature;
        const char* name;
    } formats[] = {
        {QByteArrayView("\x89PNG\r\n\x1A\n", 8), "PNG"},  {QByteArrayView("\xFF\xD8\xFF", 3), "JPEG"},
        {QByteArrayView("GIF8", 4), "GIF"},               {QByteArrayView("BM", 2), "BMP"},
        {QByteArrayView("II*\0", 4), "TIFF"},             {QByteArrayView("MM\0*", 4), "TIFF"},
        {QByteArrayView("II+\0", 4), "TIFF"},             {QByteArrayView("MM\0+", 4), "TIFF"},
        {QByteArrayView("II\xBC", 3), "JPEG XR"},         {QByteArrayView("\0\0\1\0", 4), "ICO"},
    };
    for (const auto& f : formats)
        if (bytes.startsWith(f.signature))
            return QLatin1String(f.name);
    // Bytes that are present but empty end here too.
    return QStringLiteral("unknown");
}
