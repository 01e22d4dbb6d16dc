#pragma once

// Delivers every event that waits in the application's queue, timers, repaints and close requests
// among them, but drops the input: taps, clicks and keys that reached the window while the thread
// was held (a database call, a failing handler) were made on a screen the operator could not see
// change, and must not act on whatever it shows next.
void dropQueuedInput();
