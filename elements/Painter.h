#pragma once

#include "elements/ScreenElement.h"

#include <QPainter>

// Draws a laid-out tree. Only elements whose bounds meet `dirty` are drawn, so a change repaints
// just the area it touched. Knows nothing of the station: only the element kinds and styles.
void paintTree(QPainter& painter, const TForm& root, const QRectF& dirty);

// A label's font: `family` (empty: the platform's user-interface font) at a pixel size.
QFont labelFont(const QString& family, float size);
