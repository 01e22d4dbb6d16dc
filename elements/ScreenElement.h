#pragma once

#include "core/StationError.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class ScreenTree;

enum class ElementKind { Form, Panel, Rectangle, Label, Grid };
enum class Align { None, Client };

// Four distances in logical units: left, top, right, bottom.
struct Edges {
    float left = 0, top = 0, right = 0, bottom = 0;
    static Edges all(float v) { return {v, v, v, v}; }
    bool operator==(const Edges&) const = default;
};

// A node of the screen's element tree. Plain data plus change notification: the tree's owner
// repaints or re-lays-out what changed; nothing here draws or handles input.
class ScreenElement {
public:
    ScreenElement(ElementKind kind, QString name);
    virtual ~ScreenElement();
    ScreenElement(const ScreenElement&) = delete;
    ScreenElement& operator=(const ScreenElement&) = delete;

    ElementKind kind() const { return kind_; }
    const QString& name() const { return name_; }
    ScreenElement* parent() const { return parent_; }
    const std::vector<std::unique_ptr<ScreenElement>>& children() const { return children_; }
    ScreenElement& addChild(std::unique_ptr<ScreenElement> child);
    void attach(ScreenTree* tree);

    bool visible() const { return visible_; }
    void setVisible(bool v);
    // 0.0 (transparent) … 1.0 (opaque); clamped when written.
    float opacity() const { return opacity_; }
    void setOpacity(float v);
    // Moves this element to the end of its parent's children: drawn last, hit-tested first.
    void bringToFront();

    // Whether the element itself takes taps; its children decide for themselves.
    bool hitTest() const { return hitTest_; }
    void setHitTest(bool v) { hitTest_ = v; }
    qint64 tag() const { return tag_; }
    void setTag(qint64 v) { tag_ = v; }
    Align align() const { return align_; }
    // Align, margins and padding place elements: a change lays the tree out again.
    void setAlign(Align a);
    const Edges& margins() const { return margins_; }
    void setMargins(const Edges& e);
    const Edges& padding() const { return padding_; }
    void setPadding(const Edges& e);
    bool clipChildren() const { return clipChildren_; }
    void setClipChildren(bool v);

    // Own position (relative to the parent's origin) and size; used only with Align None.
    QPointF position() const { return position_; }
    QSizeF size() const { return size_; }
    void setPosition(QPointF p);
    void setSize(QSizeF s);

    // The cell of an element inside a grid; the span widens it to the right.
    int column() const { return column_; }
    int row() const { return row_; }
    int columnSpan() const { return columnSpan_; }
    void setCell(int column, int row);
    void setColumnSpan(int span);

    // Absolute bounds in window coordinates, written by the layout pass.
    const QRectF& bounds() const { return bounds_; }
    void setBounds(const QRectF& r) { bounds_ = r; }

    // Name of the click handler the screen binds to this element (empty: not clickable).
    const QString& clickHandler() const { return clickHandler_; }
    void setClickHandler(const QString& handler) { clickHandler_ = handler; }

protected:
    void changed();
    void geometryChanged();

private:
    ElementKind kind_;
    QString name_;
    ScreenElement* parent_ = nullptr;
    ScreenTree* tree_ = nullptr;
    std::vector<std::unique_ptr<ScreenElement>> children_;
    bool visible_ = true;
    float opacity_ = 1.0f;
    bool hitTest_ = false;
    qint64 tag_ = 0;
    Align align_ = Align::None;
    Edges margins_;
    Edges padding_;
    bool clipChildren_ = false;
    QPointF position_;
    QSizeF size_;
    int column_ = 0;
    int row_ = 0;
    int columnSpan_ = 1;
    QRectF bounds_;
    QString clickHandler_;
};

// The window itself: the root of the tree, painted with a solid background.
class TForm : public ScreenElement {
public:
    explicit TForm(QString name) : ScreenElement(ElementKind::Form, std::move(name)) {}
    QColor background() const { return background_; }
    void setBackground(QColor c);
    // The window's title: drawn by nobody on the screen.
    QString caption;

private:
    QColor background_{0xFF000000u};
};

// How a panel is drawn: an outline of the given width inside its bounds, with rounded corners. The
// default, no outline, is a blank panel.
struct PanelStyle {
    QColor outline{Qt::transparent};
    float outlineWidth = 0;
    float cornerRadius = 0;
    bool operator==(const PanelStyle&) const = default;
};

class TPanel : public ScreenElement {
public:
    explicit TPanel(QString name) : ScreenElement(ElementKind::Panel, std::move(name)) { setHitTest(true); }
    const PanelStyle& style() const { return style_; }
    void setStyle(const PanelStyle& s);

private:
    PanelStyle style_;
};

class TRectangle : public ScreenElement {
public:
    explicit TRectangle(QString name) : ScreenElement(ElementKind::Rectangle, std::move(name)) { setHitTest(true); }

    QColor fillColor() const { return fillColor_; }
    void setFillColor(QColor c);
    // A picture fill is stretched over the whole rectangle; a null picture means a colour fill.
    const QImage& fillPicture() const { return fillPicture_; }
    bool hasPictureFill() const { return pictureFill_; }
    void setFillPicture(const QImage& picture);
    // Stroke thickness in logical units; 0 draws no stroke.
    float strokeThickness() const { return stroke_; }
    void setStrokeThickness(float t);
    QColor strokeColor() const { return strokeColor_; }
    void setStrokeColor(QColor c);
    // The radius of the fill's and the stroke's corners, in logical units; 0: square corners.
    float cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(float r);

private:
    QColor fillColor_{0xFFFFFFFFu};
    QImage fillPicture_;
    bool pictureFill_ = false;
    float stroke_ = 0;
    QColor strokeColor_{0xFF000000u};
    float cornerRadius_ = 0;
};

class TLabel : public ScreenElement {
public:
    explicit TLabel(QString name) : ScreenElement(ElementKind::Label, std::move(name)) {}

    const QString& text() const { return text_; }
    void setText(const QString& t);
    // Font size in logical units (pixels at 100 % scaling).
    float fontSize() const { return fontSize_; }
    void setFontSize(float s);
    QColor color() const { return color_; }
    void setColor(QColor c);
    // The font family; empty: the platform's user-interface font.
    const QString& fontFamily() const { return fontFamily_; }
    void setFontFamily(const QString& family);

private:
    QString text_;
    float fontSize_ = 12;
    QColor color_{0xFFFFFFFFu};
    QString fontFamily_;
};

// A grid track: a percentage of the grid's size, or an auto track sized by its content.
struct GridTrack {
    double percent = 0;
    bool autoSize = false;
    bool operator==(const GridTrack&) const = default;
};

class TGridPanelLayout : public ScreenElement {
public:
    explicit TGridPanelLayout(QString name) : ScreenElement(ElementKind::Grid, std::move(name)) {}
    const std::vector<GridTrack>& columns() const { return columns_; }
    const std::vector<GridTrack>& rows() const { return rows_; }
    void setColumns(std::vector<GridTrack> tracks);
    void setRows(std::vector<GridTrack> tracks);
    // The index-th child in the grid's item order.
    ScreenElement& item(int index) const;

private:
    std::vector<GridTrack> columns_;
    std::vector<GridTrack> rows_;
};

// Owns the root element, indexes every element by name and forwards changes to one observer.
class ScreenTree {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void elementChanged(const QRectF& area) = 0;
        virtual void layoutChanged() = 0;
    };

    explicit ScreenTree(std::unique_ptr<TForm> root);
    TForm& root() const { return *root_; }
    void setObserver(Observer* o) { observer_ = o; }

    // Looks an element up by name; throws if there is none of that name and kind.
    ScreenElement& element(const QString& name) const;
    template <class T> T& get(const QString& name) const;
    ScreenElement* find(const QString& name) const;

    void notifyChanged(const ScreenElement& e);
    void notifyLayout();

private:
    std::unique_ptr<TForm> root_;
    std::vector<ScreenElement*> index_;
    Observer* observer_ = nullptr;
};

template <class T> T& ScreenTree::get(const QString& name) const
{
    auto* typed = dynamic_cast<T*>(&element(name));
    if (!typed)
        throw StationError(QStringLiteral("Element %1 is not of the expected kind").arg(name));
    return *typed;
}
