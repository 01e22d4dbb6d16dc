/*
 * Paints the tree from the root down, parents before children and siblings in list order, so later
 * siblings cover earlier ones. paintTree sets the rendering hints, and paintElement recurses,
 * handing down the accumulated opacity and the dirty area and choosing the drawing routine by
 * element kind. Bounds must already be laid out, since they are read here and not computed.
 * Painter state is saved and restored around each element, so siblings start from the same state.
 */
#include "elements/Painter.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QTextLayout>

namespace {

QPainterPath rounded(const QRectF& r, qreal radius)
{
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

void paintPanel(QPainter& p, const TPanel& panel)
{
    const PanelStyle& style = panel.style();
    if (style.outlineWidth <= 0 || style.outline.alpha() == 0)
        return;
    // The outline occupies the outermost units of the panel; its middle line is rounded so that
    // its outer edge follows the corner radius.
    const qreal half = style.outlineWidth / 2.0;
    // With an outline 4 wide and a corner radius of 10, half is 2 and the middle line gets radius
    // 8; the outer edge lies 2 further out, at 10. The floor of 0 covers outlines thicker than
    // twice the radius.
    const qreal radius = std::max<qreal>(0, style.cornerRadius - half);
    p.setPen(QPen(style.outline, style.outlineWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(panel.bounds().adjusted(half, half, -half, -half), radius, radius);
}

void paintRectangle(QPainter& p, const TRectangle& rect)
{
    const qreal stroke = rect.strokeThickness();
    // Fill and stroke share this path, half a stroke inside the bounds, so the stroke covers the
    // edge of the fill.
    const QRectF fillArea = rect.bounds().adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    const qreal radius = rect.cornerRadius();
    if (rect.hasPictureFill()) {
        if (!rect.fillPicture().isNull()) {
            // The clip rounds the picture's corners and must be gone before the stroke, whose
            // outer half lies outside it.
            p.save();
            p.setClipPath(rounded(fillArea, radius), Qt::IntersectClip);
            p.drawImage(fillArea, rect.fillPicture());
            p.restore();
        }
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(rect.fillColor());
        p.drawRoundedRect(fillArea, radius, radius);
    }
    if (stroke > 0) {
        // The stroke lies wholly inside the bounds.
        p.setPen(QPen(rect.strokeColor(), stroke));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(fillArea, radius, radius);
    }
}

// Word-wrapped lines that fit the height; the last visible line is cut with an ellipsis when
// text remains.
void paintLabel(QPainter& p, const TLabel& label)
{
    if (label.text().isEmpty())
        return;
    const QRectF r = label.bounds();
    const QFont font = labelFont(label.fontFamily(), label.fontSize());
    const QFontMetricsF fm(font);
    QTextLayout layout(label.text(), font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);

    struct Line { int start; int length; qreal width; };
    std::vector<Line> lines;
    bool cut = false;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(r.width());
        if (!lines.empty() && (lines.size() + 1) * fm.height() > r.height()) {
            cut = true;
            break;
        }
        lines.push_back({line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout.endLayout();

    p.setFont(font);
    p.setPen(label.color());
    // Centres the block of kept lines vertically.
    qreal y = r.y() + (r.height() - qreal(lines.size()) * fm.height()) / 2;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The space at a wrap belongs to the line's text and would push the centred line aside.
        QString text = label.text().mid(lines[i].start, lines[i].length).trimmed();
        // Elided from all the text that remains, not just this line's part; that part fits the
        // width and would get no ellipsis.
        if (cut && i + 1 == lines.size())
            text = fm.elidedText(label.text().mid(lines[i].start), Qt::ElideRight, r.width());
        const qreal w = fm.horizontalAdvance(text);
        p.drawText(QPointF(r.x() + (r.width() - w) / 2, y + fm.ascent()), text);
        y += fm.height();
    }
}

// Opacity multiplies on the way down: a child at 0.5 in a parent at 0.5 is drawn at 0.25.
void paintElement(QPainter& p, const ScreenElement& e, float parentOpacity, const QRectF& dirty)
{
    if (!e.visible())
        return;
    const float opacity = parentOpacity * e.opacity();
    const bool clips = e.clipChildren();
    // Only a clipping element may end the descent here. Children of others can reach outside their
    // parent's bounds, so they are visited even when the parent misses the dirty area.
    if (clips && !e.bounds().intersects(dirty))
        return;
    if (e.bounds().intersects(dirty)) {
        // Pen, brush, font and opacity are the element's own: none of them reaches the next one.
        p.save();
        p.setOpacity(opacity);
        switch (e.kind()) {
        case ElementKind::Form:
            p.fillRect(e.bounds(), static_cast<const TForm&>(e).background());
            break;
        case ElementKind::Panel:
            paintPanel(p, static_cast<const TPanel&>(e));
            break;
        case ElementKind::Rectangle:
            paintRectangle(p, static_cast<const TRectangle&>(e));
            break;
        case ElementKind::Label:
            paintLabel(p, static_cast<const TLabel&>(e));
            break;
        case ElementKind::Grid:
            break;
        }
        p.restore();
    }
    // Set after the element's own restore, which would undo it, and held until the children are
    // done.
    if (clips) {
        p.save();
        p.setClipRect(e.bounds(), Qt::IntersectClip);
    }
    for (const auto& c : e.children())
        paintElement(p, *c, opacity, dirty);
    if (clips)
        p.restore();
}

} // namespace

QFont labelFont(const QString& family, float size)
{
    QFont font = family.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont(family);
    font.setWeight(QFont::Normal);
    // QFont needs a pixel size above 0, so a size that rounds to 0 becomes 1.
    font.setPixelSize(std::max(1, qRound(size)));
    return font;
}

void paintTree(QPainter& painter, const TForm& root, const QRectF& dirty)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintElement(painter, root, 1.0f, dirty);
    painter.restore();
}
