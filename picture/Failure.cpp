#include "picture/Failure.h"

#include "picture/PictureProtocol.h"

#include <cstdio>
#include <cstring>

void tellFailure(const char* why) noexcept
{
    static bool told = false;
    if (told)
        return;
    told = true;
    char text[kMostReasonBytes + 1];
    std::snprintf(text, sizeof text, "NembrinScale-picture: %s", why);
    const FailureHeader header{FailureHeader::kMagic, quint32(std::strlen(text))};
    std::fwrite(&header, sizeof header, 1, stdout);
    std::fwrite(text, 1, header.length, stdout);
    std::fflush(stdout);
}
