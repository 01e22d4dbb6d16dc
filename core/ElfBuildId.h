#pragma once

#include <cstddef>

// The GNU build-id among the ELF notes of one PT_NOTE segment (`size` bytes at `notes`, as mapped),
// as lower-case hex with a terminating zero in `hex`. False when the segment holds none, a note
// runs past its end, or the id does not fit in `hexSize`. Reads nothing outside the segment and
// allocates nothing: a crash handler names the modules with it too.
bool gnuBuildIdFromNotes(const void* notes, std::size_t size, char* hex, std::size_t hexSize) noexcept;
