#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The files mapped into this process (the executable and its libraries, also those loaded late
// such as the database driver), read at a crash from the system's map of the process with
// nothing but system calls: no allocation and no lock, so it works in a fatal-signal handler.
// A crash report names each frame as module + offset and lists the modules with their load
// addresses and build-ids, which resolve against the module's symbols even when it is stripped.
class CrashModules {
public:
    struct Module {
        std::uintptr_t base = 0;
        const char* path = nullptr;
        // The GNU build-id as hex, or empty.
        char buildId[41] = {};
    };

    // Reserves the memory a reading needs; called once at start-up.
    CrashModules();

    // Reads the map afresh; false when it cannot be read.
    bool read();
    // The module holding `address`, or nullptr.
    const Module* find(std::uintptr_t address) const;
    const Module* begin() const { return modules_.data(); }
    const Module* end() const { return modules_.data() + count_; }

private:
    struct Range {
        std::uintptr_t start = 0, end = 0;
        bool readable = false;
        int module = -1;
    };
    bool readable(std::uintptr_t from, std::size_t length) const;
    void readBuildId(Module& module) const;

    std::vector<char> text_;
    std::vector<Range> ranges_;
    std::vector<Module> modules_;
    std::size_t rangeCount_ = 0;
    std::size_t count_ = 0;
};
