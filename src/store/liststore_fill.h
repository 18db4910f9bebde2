// A row coded as its values are read: ListStore::addRowOf, inline, for the
// loop that fills a list from a result, where a row of values gathered
// first and then coded would cost a second pass over every cell.
#pragma once

#include "store/liststore.h"
#include "store/liststore_coding_p.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// A row of at most 16 cells, in a chunk begun and not dense, in the room
// the last block has for as many cells of 15 bytes with the row's count and
// kinds: where it begins. Longer cells ask for their room one by one.
inline char *ListStore::fillRoom(std::size_t n)
{
    if (n - 1 >= 16 || m_chunks.empty())
        return nullptr;
    const Chunk &chunk = m_chunks.back();
    // A chunk with a row in it, and so a block.
    if (chunk.isDense || m_rowCount - chunk.firstRow - 1 >= kRowsPerChunk - 1)
        return nullptr;
    Block &last = m_blocks.back();
    const auto block = static_cast<std::uint32_t>(m_blocks.size() - 1);
    if (last.size > kBlockSize || last.size - last.used < 16 * n + liststore_detail::kFillHead + liststore_detail::kSlack ||
        block - chunk.baseBlock > kMaxBlockDelta)
        return nullptr;
    return last.bytes.get() + last.used;
}

// The row written from start to end: counted as stored.
inline int ListStore::endFillRow(char *start, const char *end, bool isBare, bool isTyped, std::size_t text,
                                 std::size_t numbers)
{
    Chunk &chunk = m_chunks.back();
    Block &last = m_blocks.back();
    const std::size_t inChunk = m_rowCount - chunk.firstRow;
    if (inChunk % kRowsPerAnchor == 0) {
        const auto block = static_cast<std::uint32_t>(m_blocks.size() - 1);
        chunk.entries[inChunk / kRowsPerAnchor] =
            ((block - chunk.baseBlock) << kOffsetBits) | static_cast<std::uint32_t>(last.used);
    }
    if (isBare)
        chunk.bare[inChunk / 8] |= static_cast<unsigned char>(1u << (inChunk % 8));
    last.used += static_cast<std::size_t>(end - start);
    m_isFillTyped = isTyped;
    return countAppendedRow(text, numbers);
}

// Written in one pass, as appendRow(true) would write it, where there is
// room. The cells go in packed while each keeps below 16 bytes, after as
// much head as the row is likely to need: none where it may be of its
// chunk's shape, else its count and, if the last row had them, its kinds.
// The first longer cell turns the row unpacked: the short cells before it
// are written again with their lengths. Once the row is whole, its bytes
// move where its head turned out longer or shorter than was left for it.
// A cell with no room left sends the row the general way; what was written
// of it lies past the block's used bytes and is written over.
// Inline in addRowOf: a call for each row would cost as much as a cell.
template <typename ValueAt>
[[gnu::always_inline]] inline int ListStore::fillRow(char *const start, std::size_t n, ValueAt &valueAt)
{
    using namespace liststore_detail;
    const Chunk &chunk = m_chunks.back();
    const bool mayBeBare = n == chunk.bareCells;
    const std::size_t kindsSize = kindBytes(n);
    const std::size_t lengthsSize = (n + 1) / 2;
    std::uint64_t kinds = 0, lengths = 0;
    std::size_t text = 0, numbers = 0;
    std::size_t i = 0;
    Coded c;
    // The short cells' bytes one after another, from `body` to `p`, and
    // their kinds and lengths: the row packed, its bytes where they lie.
    const auto endPacked = [&](const char *body, char *p) {
        const bool isTyped = kinds != 0;
        const bool isBare = mayBeBare && kinds == chunk.bareKinds;
        const std::size_t head = isBare ? 0 : 1 + (isTyped ? kindsSize : 0);
        char *const at = start + head + lengthsSize;
        if (at != body) {
            std::memmove(at, body, static_cast<std::size_t>(p - body));
            p += at - body;
        }
        char *const h = isBare ? start : putShortHead(start, n, true, isTyped, kinds);
        putLowBytes(h, lengths, lengthsSize);
        return endFillRow(start, p, isBare, isTyped, text, numbers);
    };
    char *const body = mayBeBare ? start + lengthsSize : start + 1 + (m_isFillTyped ? kindsSize : 0) + lengthsSize;
    char *p = body;
    for (; i < n; ++i) {
        c = coded(valueAt(i));
        if (c.size > 15)
            break;
        text += isNumber(c.kind) ? 0 : c.size;
        numbers += isNumber(c.kind);
        kinds |= std::uint64_t(c.kind) << (2 * i);
        lengths |= std::uint64_t(c.size) << (4 * i);
        p = putBytes(p, c);
    }
    if (i == n)
        return endPacked(body, p);
    // Unpacked: the short cells before this one again, from a copy, as a
    // length each (a byte) and their bytes.
    char shortCells[15 * 16];
    const auto shortBytes = static_cast<std::size_t>(p - body);
    copyShort(shortCells, body, shortBytes); // most often the row's key alone
    char *const cells = start + 1 + (m_isFillTyped ? kindsSize : 0); // the guess of the row's count and kinds
    char *q = cells;
    const char *from = shortCells;
    for (std::size_t j = 0; j < i; ++j) {
        const std::size_t size = (lengths >> (4 * j)) & 0x0F;
        *q++ = static_cast<char>(size);
        copyShort(q, from, size);
        q += size;
        from += size;
    }
    const Block &last = m_blocks.back();
    const char *const end = last.bytes.get() + last.size;
    for (;;) {
        // Room for its length, its bytes, a head longer than the guess
        // and the slack.
        if (c.size + kVarintMost + kFillHead + kSlack > static_cast<std::size_t>(end - q))
            return -1;
        text += isNumber(c.kind) ? 0 : c.size;
        numbers += isNumber(c.kind);
        kinds |= std::uint64_t(c.kind) << (2 * i);
        q = putVarint(q, c.size);
        q = putBytes(q, c);
        if (++i == n)
            break;
        c = coded(valueAt(i));
    }
    const bool isTyped = kinds != 0;
    char *const at = start + 1 + (isTyped ? kindsSize : 0);
    if (at != cells) {
        std::memmove(at, cells, static_cast<std::size_t>(q - cells));
        q += at - cells;
    }
    putShortHead(start, n, false, isTyped, kinds);
    return endFillRow(start, q, false, isTyped, text, numbers);
}

// Inline in the fill's loop too, which then keeps its registers across rows.
template <typename ValueAt>
[[gnu::always_inline]] inline int ListStore::addRowOf(std::size_t n, ValueAt &&valueAt)
{
    using namespace liststore_detail;
    if (char *const start = fillRoom(n)) {
        const int row = fillRow(start, n, valueAt);
        if (row >= 0)
            return row;
    }
    m_coded.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        m_coded[i] = coded(valueAt(i));
    return appendRow(true);
}
