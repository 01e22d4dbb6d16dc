#pragma once

// Shuts the decoding process in before it touches the picture: at most 1 GiB of address space and
// 10 s of processor time, no descriptor open but standard input, output and error, and on Linux a system-call filter that leaves little more than reading, writing, memory
// and exit. Returns false when it could not be set up; the process must then not decode.
bool enterSandbox();
