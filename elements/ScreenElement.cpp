#include "elements/ScreenElement.h"

#include <algorithm>
#include <cmath>

ScreenElement::ScreenElement(ElementKind kind, QString name) : kind_(kind), name_(std::move(name)) {}

ScreenElement::~ScreenElement() = default;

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

void ScreenElement::setVisible(bool v)
{
    if (visible_ == v)
        return;
    visible_ = v;
    changed();
}

void ScreenElement::setOpacity(float v)
{
    v = std::clamp(v, 0.0f, 1.0f);
    if (opacity_ == v)
        return;
    opacity_ = v;
    changed();
}

void ScreenElement::bringToFront()
{
    if (!parent_)
        return;
    auto& siblings = parent_->children_;
    auto it = std::find_if(siblings.begin(), siblings.end(), [this](auto& c) { return c.get() == this; });
    if (it + 1 == siblings.end())
        return;
    std::rotate(it, it + 1, siblings.end());
    changed();
}

void ScreenElement::setAlign(Align a)
{
    if (align_ == a)
        return;
    align_ = a;
    geometryChanged();
}

void ScreenElement::setMargins(const Edges& e)
{
    if (margins_ == e)
        return;
    margins_ = e;
    geometryChanged();
}

void ScreenElement::setPadding(const Edges& e)
{
    if (padding_ == e)
        return;
    padding_ = e;
    geometryChanged();
}

void ScreenElement::setPosition(QPointF p)
{
    if (position_ == p)
        return;
    position_ = p;
    geometryChanged();
}

void ScreenElement::setSize(QSizeF s)
{
    if (size_ == s)
        return;
    size_ = s;
    geometryChanged();
}

void ScreenElement::setColumnSpan(int span)
{
    if (columnSpan_ == span)
        return;
    columnSpan_ = span;
    geometryChanged();
}

void TRectangle::setFillColor(QColor c)
{
    if (fillColor_ == c && !pictureFill_)
        return;
    fillColor_ = c;
    pictureFill_ = false;
    changed();
}

void TRectangle::setFillPicture(const QImage& picture)
{
    fillPicture_ = picture;
    pictureFill_ = true;
    changed();
}

void TLabel::setText(const QString& t)
{
    if (text_ == t)
        return;
    text_ = t;
    changed();
}

void TLabel::setFontSize(float s)
{
    if (fontSize_ == s)
        return;
    fontSize_ = s;
    changed();
}

void TLabel::setColor(QColor c)
{
    if (color_ == c)
        return;
    color_ = c;
    changed();
}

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

ScreenTree::ScreenTree(std::unique_ptr<TForm> root) : root_(std::move(root))
{
    indexTree(*root_, index_);
    std::sort(index_.begin(), index_.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
    root_->attach(this);
}

ScreenElement* ScreenTree::find(const QString& name) const
{
    auto it = std::lower_bound(index_.begin(), index_.end(), name,
                               [](ScreenElement* e, const QString& n) { return e->name() < n; });
    return (it != index_.end() && (*it)->name() == name) ? *it : nullptr;
}

ScreenElement& ScreenTree::element(const QString& name) const
{
    if (auto* e = find(name))
        return *e;
    throw StationError(QStringLiteral("The screen has no element named %1").arg(name));
}

void ScreenTree::notifyChanged(const ScreenElement& e)
{
    if (observer_)
        observer_->elementChanged(e.bounds());
}

void ScreenTree::notifyLayout()
{
    if (observer_)
        observer_->layoutChanged();
}
