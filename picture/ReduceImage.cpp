#include "picture/ReduceImage.h"

#include "picture/AreaScaler.h"

Pixels reduceImage(const QImage& image, QSize output)
{
    if (image.isNull())
        return {};
    // QImage's ARGB32 is a 32-bit word a pixel: blue, green, red, alpha in memory on the
    // little-endian machines the station runs on.
    AreaScaler scaler(image.size(), output, AreaScaler::Order::Bgra);
    for (int y = 0; y < image.height(); ++y) {
        // A view of the row (no copy), converted on its own.
        QImage row(image.constScanLine(y), image.width(), 1, image.bytesPerLine(), image.format());
        if (image.colorCount() > 0)
            row.setColorTable(image.colorTable());
        const QImage converted = row.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (converted.isNull())
            return {};
        scaler.addRow(converted.constBits());
    }
    return scaler.take();
}
