#include "screen/StationLayout.h"

#include "elements/LayoutData.h"

#include <QFile>

std::unique_ptr<ScreenTree> buildStationScreen()
{
    // The layout lives in a static library, whose resources are not registered by themselves.
    Q_INIT_RESOURCE(ScaleU);
    QFile f(QStringLiteral(":/screen/Scale1.layout.json"));
    if (!f.open(QIODevice::ReadOnly))
        throw StationError(QStringLiteral("Screen layout: the compiled-in layout is missing"));
    return buildScreenTree(f.readAll(), [](const QString& id) {
        return QImage(QStringLiteral(":/screen/%1.png").arg(id));
    });
}
