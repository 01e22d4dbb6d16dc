#pragma once

#include "picture/Pixels.h"

#include <QImage>

// `image`, of any format, reduced by area averaging to `output` (no larger than it on either
// side), converting one row at a time.
Pixels reduceImage(const QImage& image, QSize output);
