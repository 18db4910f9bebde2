// A copy of a cell's bytes, most of which are short.
#pragma once

#include <cstddef>
#include <cstring>

// Copied without a call, in at most two moves that stay inside the bytes (a
// memcpy of a constant size compiles to one move).
inline void copyShort(char *dst, const char *src, std::size_t n)
{
    if (n >= 8 && n <= 16) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n < 4) {
        if (n > 0)
            dst[0] = src[0];
        if (n > 1)
            dst[1] = src[1];
        if (n > 2)
            dst[2] = src[2];
    } else {
        std::memcpy(dst, src, n);
    }
}
