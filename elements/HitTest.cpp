/*
 * Searches against the paint order: children are asked before their parent, and a clipping element
 * shuts out its subtree for points beyond its bounds.
 */
#include "elements/HitTest.h"

ScreenElement* elementAt(ScreenElement& e, QPointF point)
{
    if (!e.visible())
        return nullptr;
    const bool inside = e.bounds().contains(point);
    if (e.clipChildren() && !inside)
        return nullptr;
    const auto& children = e.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto* hit = elementAt(**it, point))
            return hit;
    return (inside && e.hitTest()) ? &e : nullptr;
}
