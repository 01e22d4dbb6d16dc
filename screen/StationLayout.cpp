#include "screen/StationLayout.h"

#include "elements/LayoutData.h"

#include <QFile>
#include <QImageReader>
#include <QJsonArray>

namespace {

// The station's look: dark grey tile faces, black keys with a black stroke, outlined rounded
// panels.
const QString kFaceColour = QStringLiteral("#FF353535");
const QString kKeyColour = QStringLiteral("#FF000000");
constexpr double kTileMargin = 2;
constexpr double kKeyMargin = 5;
constexpr double kPanelPadding = 2;
constexpr double kKeyStroke = 2;
constexpr double kKeyFontSize = 80;
const QString kOutlinedStyle = QStringLiteral("PanelRoundStyle1");
// Light grey outlines two units wide; every corner rounded by five units.
const PanelStyle kOutlined{QColor(0xFFC0C0C0u), 2, 5};
constexpr float kCornerRadius = 5;
// The family Windows shows its own screens in; elsewhere the platform's user-interface font.
#if defined(Q_OS_WIN)
const QString kFontFamily = QStringLiteral("Segoe UI");
#else
const QString kFontFamily;
#endif

QJsonArray expanded(const QJsonArray& children);

// An outlined panel filling its cell, the cell and span as given.
QJsonObject outlinedPanel(const QString& name, double margin, const QJsonObject& o)
{
    QJsonObject panel{{"kind", "TPanel"},  {"name", name},          {"style", kOutlinedStyle},
                      {"align", "Client"}, {"margins", margin},     {"padding", kPanelPadding}};
    for (const char* key : {"cell", "span"})
        if (o.contains(QLatin1String(key)))
            panel[QLatin1String(key)] = o[QLatin1String(key)];
    return panel;
}

QJsonObject tile(const QJsonObject& o)
{
    const QString name = o["tile"].toString();
    requireKnownKeys(o, name, {u"tile", u"face", u"cell", u"span", u"children"});
    QJsonObject panel = outlinedPanel(name, kTileMargin, o);
    QJsonArray children;
    if (o.contains("face"))
        children.append(QJsonObject{{"kind", "TRectangle"},
                                    {"name", o["face"].toString()},
                                    {"align", "Client"},
                                    {"margins", kTileMargin},
                                    {"fill", kFaceColour}});
    for (const auto& child : expanded(o["children"].toArray()))
        children.append(child);
    panel["children"] = children;
    return panel;
}

QJsonObject keyTile(const QJsonObject& o)
{
    const QString name = o["keyTile"].toString();
    requireKnownKeys(o, name,
                     {u"keyTile", u"rect", u"fill", u"stroke", u"label", u"text", u"fontSize", u"tag", u"onClick",
                      u"cell", u"span"});
    QJsonObject panel = outlinedPanel(name, kKeyMargin, o);
    const QJsonObject rect{{"kind", "TRectangle"},
                           {"name", o["rect"].toString()},
                           {"align", "Client"},
                           {"fill", o.contains("fill") ? o["fill"] : QJsonValue(kKeyColour)},
                           {"stroke", o["stroke"].toDouble(kKeyStroke)}};
    // The label takes the taps, also where it names no handler: a tap on the key is never one on
    // what lies under it.
    const QJsonObject label{{"kind", "TLabel"},
                            {"name", o["label"].toString()},
                            {"align", "Client"},
                            {"margins", kTileMargin},
                            {"text", o["text"].toString()},
                            {"fontSize", o["fontSize"].toDouble(kKeyFontSize)},
                            {"tag", o["tag"].toInteger(0)},
                            {"onClick", o["onClick"].toString()}};
    panel["children"] = QJsonArray{rect, label};
    return panel;
}

QJsonObject expanded(const QJsonObject& o)
{
    if (o.contains("tile"))
        return tile(o);
    if (o.contains("keyTile"))
        return keyTile(o);
    if (!o.contains("children"))
        return o;
    QJsonObject copy = o;
    copy["children"] = expanded(o["children"].toArray());
    return copy;
}

QJsonArray expanded(const QJsonArray& children)
{
    QJsonArray out;
    for (const auto& child : children)
        out.append(expanded(child.toObject()));
    return out;
}

} // namespace

std::unique_ptr<ScreenTree> buildStationTree(const QByteArray& json, std::function<QImage(const QString&)> pictures)
{
    const LayoutVocabulary vocabulary{std::move(pictures),
                                      {{kOutlinedStyle, kOutlined}, {QStringLiteral("panelblank"), PanelStyle{}}},
                                      kCornerRadius,
                                      QColor(0xFF000000u),
                                      kFontFamily};
    return buildScreenTree(expanded(parseLayout(json)), vocabulary);
}

std::unique_ptr<ScreenTree> buildStationScreen()
{
    // The layout lives in a static library, whose resources are not registered by themselves.
    Q_INIT_RESOURCE(ScaleU);
    QFile f(QStringLiteral(":/screen/Scale1.layout.json"));
    if (!f.open(QIODevice::ReadOnly))
        throw StationError(QStringLiteral("Screen layout: the compiled-in layout is missing"));
    // Qt's own PNG reader, asked for by name: a reader left to recognise the format first loads
    // every image-format plugin (and the libraries they link) to ask each whether it can read it.
    return buildStationTree(f.readAll(), [](const QString& id) {
        QImageReader reader(QStringLiteral(":/screen/%1.png").arg(id), "PNG");
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    });
}
