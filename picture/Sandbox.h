#pragma once

#include <optional>

// The decoding process is shut in twice. First, before it reads anything of the picture, its
// resources: at most 1 GiB of memory, kDecodeCpuSeconds of processor time, no core dump (Linux).
// On Windows a process cannot take rights away from itself for good, so this process starts a
// copy of itself that runs from its first instruction with a restricted token at low integrity
// (it can read what every user may read, such as the program folder, but nothing of the
// operator's own, and write nothing) inside a job object (memory, processor time, no second
// process, nothing of the desktop), hands it standard input, output and error, and ends with its
// exit code; the copy decodes.
// Returns nothing when this process goes on to decode; otherwise the code to end with: 3 when the
// limits could not be set (the reason is on standard error), or the confined copy's own code.
std::optional<int> limitResources();

// Then, once the decoder is ready (its libraries and plugin loaded), its reach, before any decoder
// looks at the picture: before it, only the program's own signature checks have read its first
// bytes (the formats read whole are read into memory first, not decoded). On Linux every
// descriptor but standard input, output and error is closed, and a system-call filter leaves
// little more than reading, writing, memory and exit: nothing can be opened, looked up by name or
// executed, no memory made executable, no descriptor made, a descriptor's owner and signal stay
// unset, no task made (no thread, no process: the one decoding thread is made before), and
// signals and resource limits reach only the process itself. The filter is put on every thread of
// the process together, the decoding thread made before it included. On Windows the token and job
// already stand. Returns false when it could not be set up; the process must then not decode.
bool enterSandbox();

// Whether the calling thread runs confined as above: on Linux under the filter; on Windows in a
// job (the copy's, given with its restricted token) with no other token borrowed. The decoding thread
// asks before it reads a byte of the picture, and does not decode where the answer is no: a thread
// or a process that escaped its confinement fails closed instead of decoding.
bool threadConfined();
