#pragma once

#include "elements/ScreenElement.h"

#include <memory>

// The station's own screen, from the layout data compiled into the program, with the built-in
// logo as its one picture.
std::unique_ptr<ScreenTree> buildStationScreen();
