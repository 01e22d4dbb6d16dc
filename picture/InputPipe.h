#pragma once

// The station writes the picture into this process's standard input while it still reads it from
// the database, and does not wait for the process to take it. A pipe of the usual 64 KiB would
// hold less than one piece of the fetch, leaving the decoder idle between pieces; this asks for
// a pipe of 1 MiB (Linux). Where standard input is no pipe, or the system keeps its pipes as they
// are (Windows, whose pipe writes do not block the station), nothing changes.
void widenInputPipe();
