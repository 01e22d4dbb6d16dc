/*
 * Turns a screen's JSON into an element tree and throws StationError at the first thing it finds
 * wrong. The text is parsed to an object, a Builder walks that object depth first, and the
 * finished form is handed to a ScreenTree, which indexes and attaches it. Keys are checked before
 * values are read, and names are collected across the whole walk so that a repeat is caught
 * wherever it stands. Grid cells are checked once both the grid's tracks and the child's cell are
 * known.
 */
#include "elements/LayoutData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>

namespace {

// The keys every element kind takes.
const std::initializer_list<QStringView> kCommonKeys = {u"kind",    u"name",  u"align", u"margins", u"padding",
                                                        u"visible", u"opacity", u"clip", u"tag",     u"onClick",
                                                        u"position", u"size", u"cell",  u"span",    u"children"};
// Serves one build: names_ starts empty and fills as elements are claimed, so two trees may use
// the same names. The vocabulary is held by reference and must outlive the Builder.
class Builder {
public:
    explicit Builder(const LayoutVocabulary& vocabulary) : vocabulary_(vocabulary) {}

    // The form claims its name first, so no element below it can reuse it. It takes none of the
    // common keys: its size comes from the client area given to layoutTree.
    std::unique_ptr<TForm> form(const QJsonObject& o)
    {
        auto f = std::make_unique<TForm>(o["form"].toString());
        claim(f->name());
        requireKnownKeys(o, f->name(), {u"form", u"caption", u"background", u"children"});
        f->caption = o["caption"].toString();
        f->setBackground(colour(o, "background", QColor(0xFF000000u), f->name()));
        children(*f, o);
        return f;
    }

private:
    // Builds one element with its whole subtree. The kind decides which keys are allowed beside
    // the common ones and which properties are read; the steps after the chain are the same for
    // every kind. A parent's name is claimed before its children's, so of two equal names the
    // later one in the walk is reported.
    std::unique_ptr<ScreenElement> node(const QJsonObject& o)
    {
        const QString kind = o["kind"].toString();
        const QString name = o["name"].toString();
        std::unique_ptr<ScreenElement> e;
        if (kind == "TPanel") {
            requireKnownKeys(o, name, kCommonKeys, {u"style"});
            auto p = std::make_unique<TPanel>(name);
            p->setStyle(panelStyle(o["style"].toString(), name));
            e = std::move(p);
        } else if (kind == "TRectangle") {
            requireKnownKeys(o, name, kCommonKeys, {u"picture", u"fill", u"stroke"});
            // Thickness comes from the layout, while stroke colour and corner radius are shared by
            // all rectangles through the vocabulary.
            auto r = std::make_unique<TRectangle>(name);
            // A picture wins over a fill: when both keys are present, the fill passes the key
            // check but its value is not read.
            if (o.contains("picture"))
                r->setFillPicture(picture(o["picture"].toString(), name));
            else
                r->setFillColor(colour(o, "fill", QColor(0xFFFFFFFFu), name));
            r->setStrokeThickness(float(o["stroke"].toDouble(0)));
            r->setStrokeColor(vocabulary_.rectangleStroke);
            r->setCornerRadius(vocabulary_.rectangleCornerRadius);
            e = std::move(r);
        } else if (kind == "TLabel") {
            requireKnownKeys(o, name, kCommonKeys, {u"text", u"fontSize", u"color"});
            auto l = std::make_unique<TLabel>(name);
            l->setText(o["text"].toString());
            l->setFontSize(float(o["fontSize"].toDouble(12)));
            l->setColor(colour(o, "color", QColor(0xFFFFFFFFu), name));
            l->setFontFamily(vocabulary_.fontFamily);
            e = std::move(l);
        } else if (kind == "TGridPanelLayout") {
            requireKnownKeys(o, name, kCommonKeys, {u"columns", u"rows"});
            auto g = std::make_unique<TGridPanelLayout>(name);
            g->setColumns(tracks(o["columns"].toArray(), name, "columns"));
            g->setRows(tracks(o["rows"].toArray(), name, "rows"));
            e = std::move(g);
        } else {
            // fail() does not return, so e holds an element once the chain is passed.
            fail(name, QStringLiteral("has an unknown kind \"%1\"").arg(kind));
        }
        claim(name);
        common(*e, o);
        children(*e, o);
        return e;
    }

    // Reads the properties shared by the kinds. A missing key gives its default: no alignment, no
    // margins or padding, visible, fully opaque, not clipping, tag 0.
    void common(ScreenElement& e, const QJsonObject& o)
    {
        const QString a = o["align"].toString("None");
        if (a != "None" && a != "Client")
            fail(e.name(), QStringLiteral("has an unknown align \"%1\"").arg(a));
        e.setAlign(a == "Client" ? Align::Client : Align::None);
        e.setMargins(edges(o, "margins", e.name()));
        e.setPadding(edges(o, "padding", e.name()));
        e.setVisible(o["visible"].toBool(true));
        e.setOpacity(float(o["opacity"].toDouble(1.0)));
        e.setClipChildren(o["clip"].toBool(false));
        e.setTag(o["tag"].toInteger(0));
        // Naming a handler is what makes an element built here take clicks; one without the key is
        // left as its constructor made it.
        if (o.contains("onClick")) {
            e.setHitTest(true);
            e.setClickHandler(o["onClick"].toString());
        }
        if (o.contains("position")) {
            const auto p = numbers(o, "position", 2, e.name());
            e.setPosition({p[0], p[1]});
        }
        if (o.contains("size")) {
            const auto s = numbers(o, "size", 2, e.name());
            e.setSize({s[0], s[1]});
        }
        cell(e, o);
    }

    void cell(ScreenElement& e, const QJsonObject& o)
    {
        if (o.contains("cell")) {
            const auto c = numbers(o, "cell", 2, e.name());
            e.setCell(int(c[0]), int(c[1]));
        }
        e.setColumnSpan(o["span"].toInt(1));
    }

    // Shared by the form and every node. A child comes back from node() complete with its own
    // children before it is added.
    void children(ScreenElement& parent, const QJsonObject& o)
    {
        for (const auto& c : o["children"].toArray()) {
            auto& child = parent.addChild(node(c.toObject()));
            // The grid's tracks were set in node() before this runs, and the child's cell in
            // common(), so both sides of the check are ready. Children of other parents may carry
            // a cell, which is not checked.
            if (auto* grid = dynamic_cast<TGridPanelLayout*>(&parent))
                checkCell(*grid, child);
        }
    }

    void checkCell(const TGridPanelLayout& grid, const ScreenElement& child)
    {
        // The last column the child covers: column 1 with a span of 2 reaches column 2, so the
        // grid needs at least three columns. The layout indexes its track sizes by these numbers
        // without checking the row, so a bad cell must stop here.
        const int lastColumn = child.column() + child.columnSpan() - 1;
        if (child.column() < 0 || child.columnSpan() < 1 || lastColumn >= int(grid.columns().size())
            || child.row() < 0 || child.row() >= int(grid.rows().size()))
            fail(child.name(), QStringLiteral("lies outside the cells of %1").arg(grid.name()));
        // trackSizes gives auto rows a height of 0, which would leave a Client child no room.
        if (grid.rows()[size_t(child.row())].autoSize)
            fail(child.name(), QStringLiteral("lies in an auto row of %1, which holds nothing").arg(grid.name()));
    }

    // Percentages are only weights against each other and need not add up to 100. At least one is
    // required, as auto tracks take no length; a missing or empty array fails the same test, with
    // its sum of 0.
    std::vector<GridTrack> tracks(const QJsonArray& a, const QString& name, const char* what)
    {
        std::vector<GridTrack> out;
        double sum = 0;
        for (const auto& v : a) {
            if (v.isString() && v.toString() == "auto") {
                out.push_back({0, true});
            } else if (v.isDouble() && v.toDouble() > 0) {
                out.push_back({v.toDouble(), false});
                sum += v.toDouble();
            } else {
                fail(name, QStringLiteral("has a track in %1 that is neither a positive percentage nor \"auto\"")
                               .arg(QLatin1String(what)));
            }
        }
        if (sum <= 0)
            fail(name, QStringLiteral("has no percentage track in %1").arg(QLatin1String(what)));
        return out;
    }

    PanelStyle panelStyle(const QString& style, const QString& name) const
    {
        // A missing "style" key reads as an empty string and ends here too, with the default
        // style.
        if (style.isEmpty())
            return {};
        const auto it = vocabulary_.panelStyles.find(style);
        if (it == vocabulary_.panelStyles.end())
            fail(name, QStringLiteral("uses an unknown style \"%1\"").arg(style));
        return it->second;
    }

    // One distance for all four sides, or [left, top, right, bottom].
    static Edges edges(const QJsonObject& o, const char* key, const QString& name)
    {
        const QJsonValue v = o[QLatin1String(key)];
        // Only a missing key means no distance. A value of another type, such as a string, goes on
        // to numbers() and is rejected.
        if (v.isUndefined())
            return {};
        if (v.isDouble())
            return Edges::all(float(v.toDouble()));
        const auto a = numbers(o, key, 4, name);
        return {float(a[0]), float(a[1]), float(a[2]), float(a[3])};
    }

    // An array of exactly `count` numbers.
    static std::vector<double> numbers(const QJsonObject& o, const char* key, qsizetype count, const QString& name)
    {
        // toArray() turns anything but an array into an empty one, which then fails the test below
        // instead of passing as zeros.
        const QJsonArray a = o[QLatin1String(key)].toArray();
        const bool allNumbers = std::all_of(a.begin(), a.end(), [](const QJsonValue& v) { return v.isDouble(); });
        if (!o[QLatin1String(key)].isArray() || a.size() != count || !allNumbers)
            fail(name, QStringLiteral("has \"%1\" that is not %2 numbers").arg(QLatin1String(key)).arg(count));
        std::vector<double> out;
        for (const auto& v : a)
            out.push_back(v.toDouble());
        return out;
    }

    static QColor colour(const QJsonObject& o, const char* key, QColor fallback, const QString& name)
    {
        if (!o.contains(QLatin1String(key)))
            return fallback;
        // #AARRGGBB, as the layout writes every colour.
        bool ok = false;
        const QString s = o[QLatin1String(key)].toString();
        // The digits after the # are read as one hexadecimal number: #80FF0000 gives alpha 0x80 =
        // 128, red 255, green 0 and blue 0. The length test makes sure that the alpha is not left
        // out.
        const uint argb = s.mid(1).toUInt(&ok, 16);
        if (!s.startsWith('#') || s.size() != 9 || !ok)
            fail(name, QStringLiteral("has a colour \"%1\" that is not #AARRGGBB").arg(s));
        // fromRgba keeps the alpha; QColor's constructor from a QRgb would make the colour opaque.
        return QColor::fromRgba(argb);
    }

    QImage picture(const QString& id, const QString& name)
    {
        // Calling an empty std::function would throw its own exception, so without a picture
        // source the null image leads to the error that names the element.
        QImage img = vocabulary_.pictures ? vocabulary_.pictures(id) : QImage();
        if (img.isNull())
            fail(name, QStringLiteral("uses a picture \"%1\" that cannot be loaded").arg(id));
        return img;
    }

    void claim(const QString& name)
    {
        if (name.isEmpty())
            throw StationError(QStringLiteral("Screen layout: an element has no name"));
        // insert() reports false in second when the name was already there, so test and entry are
        // one step.
        if (!names_.insert(name).second)
            fail(name, QStringLiteral("is defined twice"));
    }

    [[noreturn]] static void fail(const QString& name, const QString& what) { rejectLayoutElement(name, what); }

    const LayoutVocabulary& vocabulary_;
    std::set<QString> names_;
};

} // namespace

void rejectLayoutElement(const QString& name, const QString& what)
{
    throw StationError(QStringLiteral("Screen layout: element %1 %2").arg(name, what));
}

// A misspelt key ("colour", "visble") would otherwise be ignored without a word.
void requireKnownKeys(const QJsonObject& o, const QString& name, std::initializer_list<QStringView> keys,
                      std::initializer_list<QStringView> more)
{
    // QJsonObject gives its keys sorted, so of several unknown ones the first in that order is
    // reported.
    for (const QString& key : o.keys()) {
        const auto is = [&](QStringView k) { return k == key; };
        if (std::none_of(keys.begin(), keys.end(), is) && std::none_of(more.begin(), more.end(), is))
            rejectLayoutElement(name, QStringLiteral("has an unknown key \"%1\"").arg(key));
    }
}

QJsonObject parseLayout(const QByteArray& json)
{
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(json, &err);
    // fromJson returns a null document when parsing fails, and err then says where.
    if (doc.isNull())
        throw StationError(QStringLiteral("Screen layout: %1 at offset %2").arg(err.errorString()).arg(err.offset));
    // Valid JSON with an array at the top gives an empty object here; buildScreenTree then rejects
    // it, as its form has no name.
    return doc.object();
}

std::unique_ptr<ScreenTree> buildScreenTree(const QJsonObject& form, const LayoutVocabulary& vocabulary)
{
    Builder b(vocabulary);
    return std::make_unique<ScreenTree>(b.form(form));
}

std::unique_ptr<ScreenTree> buildScreenTree(const QByteArray& json, const LayoutVocabulary& vocabulary)
{
    return buildScreenTree(parseLayout(json), vocabulary);
}
