#pragma once

#include <cstddef>

// Writes `value` in `base` (2 to 16, lower-case digits) at `out` with a terminating zero; returns
// the number of digits, or 0 (and an empty string where there is room for one) when they do not
// fit in `size`. Allocates nothing and takes no lock: crash handlers write their numbers with it.
inline std::size_t formatUnsigned(char* out, std::size_t size, unsigned long long value, unsigned base = 10) noexcept
{
    char digits[64];
    std::size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value);
    if (n >= size) {
        if (size > 0)
            out[0] = 0;
        return 0;
    }
    for (std::size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = 0;
    return n;
}
