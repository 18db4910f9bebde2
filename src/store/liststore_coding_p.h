// How a list's row is written in the store's arena, and read back: the
// varints, the kinds and packed lengths of short cells, a number's bytes,
// the bytes of a whole row. The layout itself is told at the top of
// liststore.h.
#pragma once

#include "store/celltext.h"
#include "store/shortcopy_p.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace liststore_detail {

// A cell's kind as a row records it, in two bits. kBytes is a NULL when it
// keeps no bytes, else a blob: bytes as a text's, that sort after the texts.
enum : unsigned { kText = 0, kInteger = 1, kReal = 2, kBytes = 3 };

inline bool isNumber(unsigned kind) { return kind == kInteger || kind == kReal; }

// Writing a number stores a whole 8-byte word, of which the cell keeps its
// bytes only: room for the rest is asked for with the row's and given back.
inline constexpr std::size_t kSlack = 8;

// The most cells a row of a chunk's own shape has: their kinds fit a word.
inline constexpr std::size_t kMaxBareCells = 32;

// A row written in one pass as its values are read (liststore_fill.h), of
// at most 16 cells: the most its count and kinds take, and a length's varint.
inline constexpr std::size_t kFillHead = 5;
inline constexpr std::size_t kVarintMost = 5; // a length below 2^35

// One cell as it goes into a row.
struct Coded {
    unsigned kind = kText;
    std::size_t size = 0;        // the bytes the cell keeps
    const char *bytes = nullptr; // a text's
    std::uint64_t word = 0;      // a number's bytes, the first one lowest
};

inline Coded codedText(std::string_view text) { return {kText, text.size(), text.data(), 0}; }

// An integer keeps the fewest bytes that hold it with its sign, none for 0;
// a real its top bytes down to the last that is not zero, so that a whole
// number or a short binary fraction stored as a real keeps a few. Neither
// keeps more bytes than its text.
inline Coded coded(const CellValue &value)
{
    switch (value.kind) {
    case CellValue::Kind::Integer: {
        const auto word = static_cast<std::uint64_t>(value.integer);
        const std::uint64_t magnitude = word ^ static_cast<std::uint64_t>(value.integer >> 63);
        const int bits = magnitude ? 65 - __builtin_clzll(magnitude) : (value.integer != 0 ? 1 : 0);
        return {kInteger, static_cast<std::size_t>((bits + 7) / 8), nullptr, word};
    }
    case CellValue::Kind::Real: {
        std::uint64_t word;
        std::memcpy(&word, &value.real, sizeof word);
        if (word == 0)
            return {kReal, 0, nullptr, 0};
        const int dropped = __builtin_ctzll(word) / 8;
        return {kReal, static_cast<std::size_t>(8 - dropped), nullptr, word >> (8 * dropped)};
    }
    case CellValue::Kind::Text:
        break;
    }
    if (value.bytes != CellValue::Bytes::Text)
        return {kBytes, value.text.size(), value.text.data(), 0};
    return codedText(value.text);
}

// The value of a cell of `kind` whose kept bytes are [p, p + size).
inline CellValue valueAt(unsigned kind, const char *p, std::size_t size)
{
    if (kind == kText)
        return CellValue::ofText({p, size});
    if (kind == kBytes)
        return size == 0 ? CellValue::ofNull() : CellValue::ofBlob({p, size});
    // A whole word is read and the bytes past the cell's dropped: a number
    // was written with the slack its row asked for, and rows written later
    // lie after it, so the word never reaches past its block.
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const unsigned shift = static_cast<unsigned>(64 - 8 * size);
    if (kind == kInteger)
        return CellValue::ofInteger(size == 0 ? 0 : static_cast<std::int64_t>(word << shift) >> shift);
    word = size == 0 ? 0 : word << shift;
    double real;
    std::memcpy(&real, &word, sizeof real);
    return CellValue::ofReal(real);
}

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

// A row's count: its cells times four, plus one when packed, plus two when
// it records its cells' kinds (when one is a number).
inline std::size_t rowHead(std::size_t cells, bool isPacked, bool isTyped)
{
    return cells * 4 + (isPacked ? 1 : 0) + (isTyped ? 2 : 0);
}

inline std::size_t kindBytes(std::size_t cells) { return (cells + 3) / 4; }

inline unsigned kindOf(const unsigned char *kinds, std::size_t cell)
{
    return kinds ? (kinds[cell / 4] >> (2 * (cell % 4))) & 3u : kText;
}

inline std::size_t packedLength(const char *lengths, std::size_t cell)
{
    const auto byte = static_cast<unsigned char>(lengths[cell / 2]);
    return cell % 2 ? byte >> 4 : byte & 0x0F;
}

// What a row's cells are, worked out once before it is written.
struct Shape {
    bool isPacked = false;  // at least one cell, each keeping below 16 bytes
    bool isTyped = false;   // a cell is a number, a NULL or a blob
    std::uint64_t kinds = 0; // the first kMaxBareCells cells' kinds, two bits each
    std::size_t text = 0;   // bytes of the text cells
    std::size_t numbers = 0; // number cells
    std::size_t bytes = 0;   // bytes all the cells keep
    std::size_t lengths = 0; // bytes of their lengths as varints, where the row is not packed
};

inline Shape shapeOf(std::span<const Coded> cells, bool mayPack)
{
    Shape s;
    bool fits = !cells.empty();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Coded &c = cells[i];
        fits = fits && c.size <= 15;
        s.bytes += c.size;
        s.lengths += varintSize(c.size);
        if (isNumber(c.kind))
            ++s.numbers;
        else
            s.text += c.size;
        if (c.kind != kText) {
            s.isTyped = true;
            if (i < kMaxBareCells)
                s.kinds |= std::uint64_t(c.kind) << (2 * i);
        }
    }
    s.isPacked = mayPack && fits;
    return s;
}

inline std::size_t rowSize(std::span<const Coded> cells, const Shape &s)
{
    std::size_t total = varintSize(rowHead(cells.size(), s.isPacked, s.isTyped));
    if (s.isTyped)
        total += kindBytes(cells.size());
    return total + s.bytes + (s.isPacked ? (cells.size() + 1) / 2 : s.lengths);
}

// The low `bytes` (at most 8) bytes of v at p, in one word, where the 8
// bytes from p are a row's own or the room it was given: the bytes past
// them are read and written back as they were.
inline void putLowBytes(char *p, std::uint64_t v, std::size_t bytes)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t kept = bytes >= 8 ? 0 : ~std::uint64_t(0) << (8 * bytes);
    word = (word & kept) | (v & ~kept);
    std::memcpy(p, &word, sizeof word);
}

// The count and kinds of a row of fewer than 32 cells, whose count takes a
// byte, written where the 8 bytes past them are the row's own or its room:
// where its cells' lengths or bytes go.
inline char *putShortHead(char *p, std::size_t cells, bool isPacked, bool isTyped, std::uint64_t kinds)
{
    *p++ = static_cast<char>(rowHead(cells, isPacked, isTyped));
    if (!isTyped)
        return p;
    const std::size_t bytes = kindBytes(cells);
    putLowBytes(p, kinds, bytes);
    return p + bytes;
}

// A cell's kept bytes; a number's whole word goes in, into the row's slack.
inline char *putBytes(char *p, const Coded &c)
{
    if (!isNumber(c.kind))
        copyShort(p, c.bytes, c.size);
    else
        std::memcpy(p, &c.word, sizeof c.word);
    return p + c.size;
}

// A text cell of a row without numbers: its length, then its bytes.
inline char *putCell(char *p, std::string_view text)
{
    p = putVarint(p, text.size());
    copyShort(p, text.data(), text.size());
    return p + text.size();
}

// A bare row is packed and written without its count and kinds, which its
// chunk keeps.
inline char *putRow(char *p, std::span<const Coded> cells, const Shape &s, bool isBare = false)
{
    if (!isBare) {
        p = putVarint(p, rowHead(cells.size(), s.isPacked, s.isTyped));
        if (s.isTyped) {
            // The shape has the kinds of the first cells as the row keeps them.
            const std::size_t bytes = kindBytes(cells.size());
            if (cells.size() <= kMaxBareCells) {
                for (std::size_t b = 0; b < bytes; ++b)
                    p[b] = static_cast<char>(s.kinds >> (8 * b));
            } else {
                std::memset(p, 0, bytes);
                for (std::size_t i = 0; i < cells.size(); ++i)
                    p[i / 4] = static_cast<char>(static_cast<unsigned char>(p[i / 4]) | cells[i].kind << (2 * (i % 4)));
            }
            p += bytes;
        }
    }
    if (!s.isPacked) {
        for (const Coded &c : cells) {
            p = putVarint(p, c.size);
            p = putBytes(p, c);
        }
        return p;
    }
    for (std::size_t i = 0; i < cells.size(); i += 2) {
        const std::size_t second = i + 1 < cells.size() ? cells[i + 1].size : 0;
        *p++ = static_cast<char>(cells[i].size | (second << 4));
    }
    for (const Coded &c : cells)
        p = putBytes(p, c);
    return p;
}

} // namespace liststore_detail
