#pragma once

// Says why the decoding process gives no picture, where the station reads it: a FailureHeader and
// the reason on standard output, prefixed with the program's name. The first reason is the one
// kept (it names the cause; later ones name the consequence); later calls write nothing.
void tellFailure(const char* why) noexcept;
