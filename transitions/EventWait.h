#pragma once

// Runs every event waiting in this thread's queue (input, timers, posted events and the pending
// repaint) and returns when the queue is empty. Never waits.
void EventPump();

// Sleeps until a new event arrives or `timeoutMs` passes, handling the event that woke it.
// Returns true when an event arrived, false on time-out (or when there is nothing to wait for).
bool WaitForEvent(int timeoutMs);
