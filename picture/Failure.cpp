/*
 * Keeps the first non-empty decoder message in a static buffer, which tellFailure adds to its one
 * report on standard output. Text noted after that report is not sent.
 */
#include "picture/Failure.h"

#include "picture/PictureProtocol.h"

#include <cstdio>
#include <cstring>

namespace {

char noted[160];

} // namespace

void noteDecoderError(const char* library, const char* text) noexcept
{
    // An empty buffer marks that nothing is noted yet.
    if (noted[0] || !text || !*text)
        return;
    if (*library)
        std::snprintf(noted, sizeof noted, "%s: %s", library, text);
    else
        std::snprintf(noted, sizeof noted, "%s", text);
}

const char* decoderError() noexcept
{
    return noted;
}

void tellFailure(const char* why) noexcept
{
    static bool told = false;
    if (told)
        return;
    told = true;
    // snprintf cuts longer text, so header.length never exceeds kMostReasonBytes.
    char text[kMostReasonBytes + 1];
    if (noted[0])
        std::snprintf(text, sizeof text, "NembrinScale-picture: %s (%s)", why, noted);
    else
        std::snprintf(text, sizeof text, "NembrinScale-picture: %s", why);
    const FailureHeader header{FailureHeader::kMagic, quint32(std::strlen(text))};
    std::fwrite(&header, sizeof header, 1, stdout);
    std::fwrite(text, 1, header.length, stdout);
    std::fflush(stdout);
}
