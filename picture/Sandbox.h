#pragma once

// Shuts the decoding process in before it touches the picture: at most 1 GiB of memory and 10 s of
// processor time. On Linux every descriptor but standard input, output and error is closed, and a
// system-call filter leaves little more than reading, writing, memory, threads and exit: nothing
// can be opened, so the only new descriptors are the pipes and event counters threads wake each
// other with. On Windows a job object holds the limits and allows no second process; handles the
// process holds stay open. Returns false when it could not be set up; the process must then not
// decode.
bool enterSandbox();
