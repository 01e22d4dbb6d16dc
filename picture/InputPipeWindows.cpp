/*
 * Does nothing on Windows, so callers need no platform check.
 */
#include "picture/InputPipe.h"

void widenInputPipe() {}
