// How a list's row is written in the store's arena, and read back: the
// varints, the packed lengths of short cells, the bytes of a whole row. The
// layout itself is told at the top of liststore.h.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace liststore_detail {

inline std::size_t varintSize(std::size_t v)
{
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

inline char *putVarint(char *p, std::size_t v)
{
    while (v >= 0x80) {
        *p++ = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

inline const char *getVarint(const char *p, std::size_t &v)
{
    std::size_t result = 0;
    int shift = 0;
    unsigned char c;
    do {
        c = static_cast<unsigned char>(*p++);
        result |= std::size_t(c & 0x7F) << shift;
        shift += 7;
    } while (c & 0x80);
    v = result;
    return p;
}

inline std::size_t packedLength(const char *lengths, std::size_t cell)
{
    const auto byte = static_cast<unsigned char>(lengths[cell / 2]);
    return cell % 2 ? byte >> 4 : byte & 0x0F;
}

// A row is packed when it has at least one cell and each is below 16 bytes.
inline bool canPack(std::span<const std::string_view> cells)
{
    if (cells.empty())
        return false;
    for (std::string_view c : cells)
        if (c.size() > 15)
            return false;
    return true;
}

inline std::size_t rowSize(std::span<const std::string_view> cells, bool isPacked)
{
    std::size_t total = varintSize(cells.size() * 2 + 1);
    if (isPacked) {
        total += (cells.size() + 1) / 2;
        for (std::string_view c : cells)
            total += c.size();
        return total;
    }
    for (std::string_view c : cells)
        total += varintSize(c.size()) + c.size();
    return total;
}

// Most cells are short: copied without a call, in at most two moves that
// stay inside the text (memcpy of a constant size compiles to one move).
inline void copyBytes(char *dst, const char *src, std::size_t n)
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

inline char *putCell(char *p, std::string_view text)
{
    p = putVarint(p, text.size());
    copyBytes(p, text.data(), text.size());
    return p + text.size();
}

inline char *putRow(char *p, std::span<const std::string_view> cells, bool isPacked, bool isBare = false)
{
    if (!isBare)
        p = putVarint(p, cells.size() * 2 + (isPacked ? 1 : 0));
    if (!isPacked) {
        for (std::string_view c : cells)
            p = putCell(p, c);
        return p;
    }
    for (std::size_t i = 0; i < cells.size(); i += 2) {
        const std::size_t second = i + 1 < cells.size() ? cells[i + 1].size() : 0;
        *p++ = static_cast<char>(cells[i].size() | (second << 4));
    }
    for (std::string_view c : cells) {
        copyBytes(p, c.data(), c.size());
        p += c.size();
    }
    return p;
}

} // namespace liststore_detail
