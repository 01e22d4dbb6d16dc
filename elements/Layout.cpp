/*
 * Turns the tree's relative placements into absolute bounds in one pass from the root down. An
 * element's bounds are written before its children are placed, because the children are measured
 * from them. A grid first splits its rectangle into tracks; other parents work from their corner
 * or padded content. Elements that changed size gather in the Placer on the way, parents before
 * children.
 */
#include "elements/Layout.h"

#include <cmath>

namespace {

QRectF inset(const QRectF& r, const Edges& e)
{
    return QRectF(r.x() + e.left, r.y() + e.top, r.width() - e.left - e.right, r.height() - e.top - e.bottom);
}

bool sizeChanged(const QRectF& a, const QRectF& b)
{
    return std::abs(a.width() - b.width()) > 0.001 || std::abs(a.height() - b.height()) > 0.001;
}

// Places an element and, below it, its children; remembers what changed size.
class Placer {
public:
    std::vector<ScreenElement*> resized;

    void place(ScreenElement& e, const QRectF& r)
    {
        // Compared before setBounds overwrites the old size. An element that only moved is not
        // reported.
        if (sizeChanged(e.bounds(), r))
            resized.push_back(&e);
        e.setBounds(r);
        if (auto* grid = dynamic_cast<TGridPanelLayout*>(&e))
            placeGridChildren(*grid);
        else
            placeChildren(e);
    }

private:
    void placeChildren(ScreenElement& parent)
    {
        const QRectF content = inset(parent.bounds(), parent.padding());
        for (auto& c : parent.children()) {
            // Client children heed the padding and their margins; the others sit at their position
            // from the parent's bare top-left corner.
            if (c->align() == Align::Client)
                place(*c, inset(content, c->margins()));
            else
                place(*c, QRectF(parent.bounds().topLeft() + c->position(), c->size()));
        }
    }

    void placeGridChildren(TGridPanelLayout& grid)
    {
        const QRectF r = grid.bounds();
        const auto widths = trackSizes(grid.columns(), r.width());
        const auto heights = trackSizes(grid.rows(), r.height());
        for (auto& c : grid.children()) {
            double x = r.x(), y = r.y(), w = 0;
            for (int i = 0; i < c->column(); ++i)
                x += widths[size_t(i)];
            // A span that runs past the last column ends there.
            for (int i = c->column(); i < c->column() + c->columnSpan() && i < int(widths.size()); ++i)
                w += widths[size_t(i)];
            for (int i = 0; i < c->row(); ++i)
                y += heights[size_t(i)];
            const QRectF cell(x, y, w, heights[size_t(c->row())]);
            place(*c, c->align() == Align::Client ? inset(cell, c->margins())
                                                  : QRectF(cell.topLeft() + c->position(), c->size()));
        }
    }
};

} // namespace

std::vector<double> trackSizes(const std::vector<GridTrack>& tracks, double length)
{
    double percentLeft = 0;
    for (const auto& t : tracks)
        percentLeft += t.autoSize ? 0 : t.percent;
    std::vector<double> sizes;
    sizes.reserve(tracks.size());
    double left = length;
    for (const auto& t : tracks) {
        if (t.autoSize) {
            // Auto tracks are sized by their content; this screen's hold nothing.
            sizes.push_back(0);
            continue;
        }
        // Shares are relative, so the percentages need not add up to 100: 1, 1 and 2 over a length
        // of 200 give 200*1/4 = 50, 150*1/3 = 50 and 100*2/2 = 100.
        const double share = percentLeft > 0 ? left * (t.percent / percentLeft) : 0;
        sizes.push_back(share);
        left -= share;
        percentLeft -= t.percent;
    }
    return sizes;
}

std::vector<ScreenElement*> layoutTree(TForm& root, QSizeF client)
{
    Placer placer;
    placer.place(root, QRectF(QPointF(0, 0), client));
    // A member of a local is not moved implicitly; without std::move the vector would be copied.
    return std::move(placer.resized);
}
