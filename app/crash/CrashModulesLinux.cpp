/*
 * Turns the process's own memory map into address ranges and the modules they belong to, so that a
 * crash report can give an address as module and offset. read() parses the map text into ranges
 * and modules, then looks up each module's build-id in its ELF headers in memory. find() and
 * readable() search the ranges the last read() left, so read() comes first.
 */
#include "app/crash/CrashModules.h"

#include "core/ElfBuildId.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMapBytes = 512 * 1024;
constexpr std::size_t kMostRanges = 4096;
constexpr std::size_t kMostModules = 512;

// Parses a hexadecimal number and moves past it.
std::uintptr_t hex(char*& at)
{
    std::uintptr_t v = 0;
    for (;; ++at) {
        const char c = *at;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return v;
        v = v * 16 + std::uintptr_t(digit);
    }
}

void skipField(char*& at)
{
    while (*at && *at != ' ')
        ++at;
    while (*at == ' ')
        ++at;
}

} // namespace

// All three buffers get their size here and read() only fills them: it runs in the signal handler,
// which must not allocate.
CrashModules::CrashModules() : text_(kMapBytes), ranges_(kMostRanges), modules_(kMostModules) {}

bool CrashModules::read()
{
    // Reset before anything can fail, so after a failed open find() returns null rather than
    // results of an earlier read.
    rangeCount_ = count_ = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t length = 0;
    for (;;) {
        // One byte stays free for the terminator. Once the buffer is full the request is for 0
        // bytes, which ends the loop, and the rest of the map is dropped.
        const ssize_t n = ::read(fd, text_.data() + length, text_.size() - 1 - length);
        if (n <= 0)
            break;
        length += std::size_t(n);
    }
    close(fd);
    text_[length] = 0;

    // Each line: start-end perms offset device inode path.
    for (char* line = text_.data(); *line && rangeCount_ < ranges_.size();) {
        char* next = std::strchr(line, '\n');
        if (next)
            *next++ = 0;
        char* at = line;
        Range& range = ranges_[rangeCount_++];
        range.start = hex(at);
        ++at;
        range.end = hex(at);
        ++at;
        range.readable = *at == 'r';
        skipField(at);
        const std::uintptr_t offset = hex(at);
        // hex() stopped at the blank after the offset, so this call skips only that blank; the
        // next two pass the device and the inode.
        skipField(at);
        skipField(at);
        skipField(at);
        range.module = -1;
        if (*at == '/') {
            // A file's first mapping (offset 0) is where the module starts.
            int found = -1;
            for (std::size_t m = 0; m < count_; ++m)
                if (std::strcmp(modules_[m].path, at) == 0)
                    found = int(m);
            // A mapping of the same file at offset 0x1000 finds the entry its offset 0 mapping
            // made and shares its base.
            if (found < 0 && offset == 0 && count_ < modules_.size()) {
                found = int(count_);
                Module& module = modules_[count_++];
                module.base = range.start;
                // Points into text_, so the path holds only until the next read().
                module.path = at;
                module.buildId[0] = 0;
            }
            range.module = found;
        }
        line = next ? next : line + std::strlen(line);
    }
    // Waits until every range is parsed, because readable() searches them and a module's notes may
    // lie in a later range than its header.
    for (std::size_t m = 0; m < count_; ++m)
        readBuildId(modules_[m]);
    return true;
}

const CrashModules::Module* CrashModules::find(std::uintptr_t address) const
{
    for (std::size_t r = 0; r < rangeCount_; ++r)
        if (address >= ranges_[r].start && address < ranges_[r].end)
            return ranges_[r].module >= 0 ? &modules_[std::size_t(ranges_[r].module)] : nullptr;
    return nullptr;
}

bool CrashModules::readable(std::uintptr_t from, std::size_t length) const
{
    // The span must fit in a single range; one that runs across two adjacent readable ranges is
    // refused.
    for (std::size_t r = 0; r < rangeCount_; ++r)
        if (ranges_[r].readable && from >= ranges_[r].start && from + length <= ranges_[r].end)
            return true;
    return false;
}

// From the program headers mapped at the module's start: the note segments, and in them the GNU
// build-id. Only memory the map shows as readable is touched.
void CrashModules::readBuildId(Module& module) const
{
    if (!readable(module.base, sizeof(ElfW(Ehdr))))
        return;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(module.base);
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
        return;
    const std::uintptr_t phdrs = module.base + header->e_phoff;
    if (!readable(phdrs, std::size_t(header->e_phnum) * sizeof(ElfW(Phdr))))
        return;
    // Addresses in a shared object or position-independent program are relative to its start.
    const std::uintptr_t bias = header->e_type == ET_DYN ? module.base : 0;
    for (int i = 0; i < header->e_phnum; ++i) {
        const auto& segment = reinterpret_cast<const ElfW(Phdr)*>(phdrs)[i];
        // With a bias of 0x7f0000000000, a p_vaddr of 0x338 is read at 0x7f0000000338.
        if (segment.p_type != PT_NOTE || !readable(bias + segment.p_vaddr, segment.p_memsz))
            continue;
        if (gnuBuildIdFromNotes(reinterpret_cast<const void*>(bias + segment.p_vaddr), segment.p_memsz, module.buildId,
                                sizeof module.buildId))
            return;
    }
}
