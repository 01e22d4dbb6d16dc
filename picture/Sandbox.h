#pragma once

// The decoding process is shut in twice. First, before it reads anything of the picture, its
// resources: at most 1 GiB of memory, kDecodeCpuSeconds of processor time, no core dump (Linux),
// and on Windows a job object that also allows no second process. Returns false when they could
// not be set; the process must then not read the picture.
bool limitResources();

// Then, once the decoder is ready (its plugins and libraries loaded) and before it touches the
// picture, its reach. On Linux every descriptor but standard input, output and error is closed,
// and a system-call filter leaves little more than reading, writing, memory and exit: nothing can
// be opened or executed, the only new descriptors are the pipes and event counters threads wake
// each other with, new tasks can only be threads, and signals and resource limits reach only the
// process itself. On Windows there is nothing more yet: handles the process holds stay open.
// Returns false when it could not be set up; the process must then not decode.
bool enterSandbox();
