#include "screen/StationLayout.h"

#include "elements/LayoutData.h"

#include <QFile>
#include <QImageReader>

std::unique_ptr<ScreenTree> buildStationScreen()
{
    // The layout lives in a static library, whose resources are not registered by themselves.
    Q_INIT_RESOURCE(ScaleU);
    QFile f(QStringLiteral(":/screen/Scale1.layout.json"));
    if (!f.open(QIODevice::ReadOnly))
        throw StationError(QStringLiteral("Screen layout: the compiled-in layout is missing"));
    // Qt's own PNG reader, asked for by name: a reader left to recognise the format first loads
    // every image-format plugin (and the libraries they link) to ask each whether it can read it.
    return buildScreenTree(f.readAll(), [](const QString& id) {
        QImageReader reader(QStringLiteral(":/screen/%1.png").arg(id), "PNG");
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    });
}
