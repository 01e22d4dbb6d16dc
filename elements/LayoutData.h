#pragma once

#include "elements/ScreenElement.h"

#include <QByteArray>
#include <QImage>
#include <memory>

// Builds the element tree from its JSON description. Bad data (an unknown kind, a duplicate name,
// a cell outside its grid) is rejected here, once, with a message naming the element.
// `pictures` resolves the names used by "picture" fills.
std::unique_ptr<ScreenTree> buildScreenTree(const QByteArray& json,
                                            const std::function<QImage(const QString&)>& pictures);
