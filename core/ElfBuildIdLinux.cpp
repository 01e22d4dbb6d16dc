/*
 * Walks the notes one after another, each a header, a padded name and a padded descriptor, until
 * the build-id turns up or the segment ends.
 */
#include "core/ElfBuildId.h"

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <link.h>

bool gnuBuildIdFromNotes(const void* notes, std::size_t size, char* hex, std::size_t hexSize) noexcept
{
    const char* at = static_cast<const char*>(notes);
    const char* end = at + size;
    while (std::size_t(end - at) >= sizeof(ElfW(Nhdr))) {
        const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
        // Name and descriptor are padded to four bytes: a 5-byte name takes up 8.
        const std::size_t nameRoom = (std::size_t(note->n_namesz) + 3) & ~std::size_t(3);
        const std::size_t descRoom = (std::size_t(note->n_descsz) + 3) & ~std::size_t(3);
        const char* name = at + sizeof(ElfW(Nhdr));
        // Only the unpadded descriptor must fit here, so an id in a last note without trailing
        // padding is still found.
        if (std::size_t(end - name) < nameRoom || std::size_t(end - name) - nameRoom < note->n_descsz)
            return false;
        const char* desc = name + nameRoom;
        if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
            // Two digits a byte and the zero: a 20-byte id needs 41.
            if (note->n_descsz * 2 + 1 > hexSize)
                return false;
            for (unsigned b = 0; b < note->n_descsz; ++b) {
                hex[2 * b] = "0123456789abcdef"[std::uint8_t(desc[b]) >> 4];
                hex[2 * b + 1] = "0123456789abcdef"[std::uint8_t(desc[b]) & 15];
            }
            hex[2 * note->n_descsz] = 0;
            return true;
        }
        if (std::size_t(end - desc) < descRoom)
            return false;
        at = desc + descRoom;
    }
    return false;
}
