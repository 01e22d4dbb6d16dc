#pragma once

#include <optional>

// On Windows the crashed station also leaves a minidump beside its report, written from outside
// by a second copy of the program it starts and waits for: a dump written from inside suspends
// the other threads, and one of them may hold a lock the writing needs. That copy is started as
// `--write-minidump <process id> <thread id> <exception pointers> <file>`; this runs it and gives
// its exit code, or nothing for any other command line (and always on Linux, where the system's
// crash collector keeps the core).
std::optional<int> runMinidumpWriter(int argc, char** argv);
