#pragma once

#include "elements/ScreenElement.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>

// What the names in a layout stand for beyond the element kinds and their properties, and the
// look its elements share.
struct LayoutVocabulary {
    // The pictures named by "picture" fills.
    std::function<QImage(const QString&)> pictures;
    // The panel styles by name; a panel that names none is blank.
    std::map<QString, PanelStyle> panelStyles;
    // Every rectangle's corners and stroke colour.
    float rectangleCornerRadius = 0;
    QColor rectangleStroke{0xFF000000u};
    // Every label's font family; empty: the platform's user-interface font.
    QString fontFamily;
};

// Builds the element tree from its JSON description (the kinds TPanel, TRectangle, TLabel and
// TGridPanelLayout). Bad data (an unknown kind, key or style, a duplicate name, a cell outside its
// grid) is rejected here, once, with a message naming the element.
std::unique_ptr<ScreenTree> buildScreenTree(const QJsonObject& form, const LayoutVocabulary& vocabulary);
std::unique_ptr<ScreenTree> buildScreenTree(const QByteArray& json, const LayoutVocabulary& vocabulary);

// The JSON object of a layout; malformed JSON is rejected with where it goes wrong.
QJsonObject parseLayout(const QByteArray& json);

// For a layout's own shorthands, rejected the way the loader rejects its kinds' data.
[[noreturn]] void rejectLayoutElement(const QString& name, const QString& what);
void requireKnownKeys(const QJsonObject& o, const QString& name, std::initializer_list<QStringView> keys,
                      std::initializer_list<QStringView> more = {});
