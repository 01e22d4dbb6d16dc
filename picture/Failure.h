#pragma once

// Says why the decoding process gives no picture, where the station reads it: a FailureHeader and
// the reason on standard output, prefixed with the program's name and followed by what a decoding
// library said, where one said something. The first reason is the one kept (it names the cause;
// later ones name the consequence); later calls write nothing.
void tellFailure(const char* why) noexcept;

// What a decoding library said when it refused the picture ("libspng: invalid chunk CRC"; with no
// library named, the text as it is): the first one is kept, for tellFailure. Each module that
// links this keeps its own.
void noteDecoderError(const char* library, const char* text) noexcept;
const char* decoderError() noexcept;
