#pragma once

#include "elements/ScreenElement.h"

#include <QByteArray>
#include <QImage>
#include <functional>
#include <memory>

// The station's own screen, from the layout data compiled into the program, with the built-in
// logo as its one picture.
std::unique_ptr<ScreenTree> buildStationScreen();

// A screen from layout data in the station's dialect: the element kinds, the station's panel style
// names, and its two shorthands in the station's look: a "tile" (an outlined panel filling its
// cell, with an optional grey "face") and a "keyTile" (an outlined panel holding a stroked
// rectangle and a clickable label above it).
std::unique_ptr<ScreenTree> buildStationTree(const QByteArray& json, std::function<QImage(const QString&)> pictures);
