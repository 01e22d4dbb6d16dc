#pragma once

#include "elements/ScreenElement.h"
#include "transitions/EventWait.h"

// "Code1" is the name the station's original design gives this unit of free routines.
// Blocking transitions that keep the event queue running: any handler may run nested inside
// them and sees the screen as it is at that moment. They hold no state and no timing of their own.

// Shows the element, brings it to the front and raises its opacity from 0 to 1 in
// trunc(duration / step) steps, `step` ms apart; ends visible at exactly 1.0.
void FadeIn(ScreenElement& element, int durationMs, int stepMs);

// Lowers the element's opacity from its current value to 0 in trunc(duration / step) steps and
// hides it; ends hidden at exactly 0.0. Neither shows nor raises the element first.
void FadeOut(ScreenElement& element, int durationMs, int stepMs);

// Returns after at least `ms` milliseconds, handling events meanwhile: one sleep for the whole
// time when nothing arrives, otherwise each event handled and a sleep for the remainder.
void Delay(int ms);
