/*
 * Holds the element tree's state and reports its changes. A setter stores a value and, if it
 * matters, calls changed() for a repaint or geometryChanged() for a new layout; both go through
 * the ScreenTree to its observer. Until a ScreenTree attaches the elements, setters report
 * nothing, so a tree can be built quietly. Setters do not move anything themselves: bounds stay as
 * they were until the next layout pass.
 */
#include "elements/ScreenElement.h"

#include <algorithm>
#include <cmath>

namespace {

// Stores a property's new value; true when it differs from the old one, which is when the tree's
// owner must hear of it.
template <class T> bool assign(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

ScreenElement::ScreenElement(ElementKind kind, QString name) : kind_(kind), name_(std::move(name)) {}

ScreenElement::~ScreenElement() = default;

// Takes ownership. The returned reference outlives growth of the list, which moves only the
// pointers. The child is neither attached nor indexed here, so children belong in place before the
// ScreenTree is made.
ScreenElement& ScreenElement::addChild(std::unique_ptr<ScreenElement> child)
{
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

void ScreenElement::attach(ScreenTree* tree)
{
    tree_ = tree;
    for (auto& c : children_)
        c->attach(tree);
}

void ScreenElement::changed()
{
    if (tree_)
        tree_->notifyChanged(*this);
}

void ScreenElement::geometryChanged()
{
    if (tree_)
        tree_->notifyLayout();
}

// Needs a repaint but no layout, as hidden elements are placed like visible ones.
void ScreenElement::setVisible(bool v)
{
    if (assign(visible_, v))
        changed();
}

void ScreenElement::setOpacity(float v)
{
    // Clamped before comparing, so setting 1.5 on an element already at 1 reports nothing.
    if (assign(opacity_, std::clamp(v, 0.0f, 1.0f)))
        changed();
}

// The order of the siblings is the order of painting, and hit testing reads it backwards, so the
// last one is in front for both. In a grid the cells stay as they are, but the indices that item()
// takes shift.
void ScreenElement::bringToFront()
{
    if (!parent_)
        return;
    auto& siblings = parent_->children_;
    auto it = std::find_if(siblings.begin(), siblings.end(), [this](auto& c) { return c.get() == this; });
    if (it + 1 == siblings.end())
        return;
    // Moves this element to the end and keeps the others in order: B in A, B, C, D gives A, C, D,
    // B.
    std::rotate(it, it + 1, siblings.end());
    changed();
}

void ScreenElement::setAlign(Align a)
{
    if (assign(align_, a))
        geometryChanged();
}

void ScreenElement::setMargins(const Edges& e)
{
    if (assign(margins_, e))
        geometryChanged();
}

void ScreenElement::setPadding(const Edges& e)
{
    if (assign(padding_, e))
        geometryChanged();
}

void ScreenElement::setPosition(QPointF p)
{
    if (assign(position_, p))
        geometryChanged();
}

void ScreenElement::setSize(QSizeF s)
{
    if (assign(size_, s))
        geometryChanged();
}

void ScreenElement::setClipChildren(bool v)
{
    if (assign(clipChildren_, v))
        changed();
}

void ScreenElement::setCell(int column, int row)
{
    // Both assigned, whichever changed.
    if (assign(column_, column) | assign(row_, row))
        geometryChanged();
}

void ScreenElement::setColumnSpan(int span)
{
    if (assign(columnSpan_, span))
        geometryChanged();
}

void TForm::setBackground(QColor c)
{
    if (assign(background_, c))
        changed();
}

void TPanel::setStyle(const PanelStyle& s)
{
    if (assign(style_, s))
        changed();
}

// Not a plain assign(): with a picture showing, the same colour is still a change, because it
// replaces the picture.
void TRectangle::setFillColor(QColor c)
{
    if (fillColor_ == c && !pictureFill_)
        return;
    fillColor_ = c;
    pictureFill_ = false;
    changed();
}

void TRectangle::setStrokeThickness(float t)
{
    if (assign(stroke_, t))
        changed();
}

void TRectangle::setStrokeColor(QColor c)
{
    if (assign(strokeColor_, c))
        changed();
}

void TRectangle::setCornerRadius(float r)
{
    if (assign(cornerRadius_, r))
        changed();
}

// Reports every call without comparing, since comparing two images can mean going through their
// pixels.
void TRectangle::setFillPicture(const QImage& picture)
{
    fillPicture_ = picture;
    pictureFill_ = true;
    changed();
}

// A repaint is enough: a label's bounds come from its layout properties, not from its text.
void TLabel::setText(const QString& t)
{
    if (assign(text_, t))
        changed();
}

void TLabel::setFontSize(float s)
{
    if (assign(fontSize_, s))
        changed();
}

void TLabel::setColor(QColor c)
{
    if (assign(color_, c))
        changed();
}

void TLabel::setFontFamily(const QString& family)
{
    if (assign(fontFamily_, family))
        changed();
}

void TGridPanelLayout::setColumns(std::vector<GridTrack> tracks)
{
    if (assign(columns_, tracks))
        geometryChanged();
}

void TGridPanelLayout::setRows(std::vector<GridTrack> tracks)
{
    if (assign(rows_, tracks))
        geometryChanged();
}

// Items count in the current order of the children, not by cell.
ScreenElement& TGridPanelLayout::item(int index) const
{
    if (index < 0 || index >= int(children().size()))
        throw StationError(QStringLiteral("%1 has no item %2").arg(name()).arg(index));
    return *children()[size_t(index)];
}

namespace {
void indexTree(ScreenElement& e, std::vector<ScreenElement*>& index)
{
    index.push_back(&e);
    for (auto& c : e.children())
        indexTree(*c, index);
}
}

// The index is filled and sorted once. Its pointers stay good when siblings are reordered, because
// the elements themselves do not move. find() depends on this order, so it must compare names the
// same way.
ScreenTree::ScreenTree(std::unique_ptr<TForm> root) : root_(std::move(root))
{
    indexTree(*root_, index_);
    std::sort(index_.begin(), index_.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
    root_->attach(this);
}

// A binary search: lower_bound gives the first name not less than the one sought, which may be a
// different name or the end, hence both tests.
ScreenElement* ScreenTree::find(const QString& name) const
{
    auto it = std::lower_bound(index_.begin(), index_.end(), name,
                               [](ScreenElement* e, const QString& n) { return e->name() < n; });
    return (it != index_.end() && (*it)->name() == name) ? *it : nullptr;
}

// For names that must exist; find() is for those that may be missing.
ScreenElement& ScreenTree::element(const QString& name) const
{
    if (auto* e = find(name))
        return *e;
    throw StationError(QStringLiteral("The screen has no element named %1").arg(name));
}

// Passes the bounds of the last layout pass as the area to repaint.
void ScreenTree::notifyChanged(const ScreenElement& e)
{
    if (observer_)
        observer_->elementChanged(e.bounds());
}

// Carries no area, as the new bounds are known only after the next layout pass.
void ScreenTree::notifyLayout()
{
    if (observer_)
        observer_->layoutChanged();
}
