// A row coded as its values are read: ListStore::addRowOf, inline, for the
// loop that fills a list from a result, where a row of values gathered
// first and then coded would cost a second pass over every cell.
#pragma once

#include "store/liststore.h"
#include "store/liststore_coding_p.h"

#include <cstddef>
#include <cstdint>

// The common case of a fill: a row of its chunk's shape, in the room the
// last block has.
inline char *ListStore::bareRowRoom(std::size_t n)
{
    if (n == 0 || n > 16 || m_chunks.empty())
        return nullptr;
    const Chunk &chunk = m_chunks.back();
    if (n != chunk.bareCells || chunk.isDense || m_rowCount - chunk.firstRow >= kRowsPerChunk)
        return nullptr;
    Block &last = m_blocks.back();
    const auto block = static_cast<std::uint32_t>(m_blocks.size() - 1);
    if (last.size > kBlockSize || last.size - last.used < 16 * n + liststore_detail::kSlack ||
        block - chunk.baseBlock > kMaxBlockDelta)
        return nullptr;
    return last.bytes.get() + last.used;
}

// The row written from start to end, its lengths put first: counted as stored.
inline int ListStore::endBareRow(char *start, const char *end, std::size_t n, std::uint64_t lengths, std::size_t text,
                                 std::size_t numbers)
{
    Chunk &chunk = m_chunks.back();
    Block &last = m_blocks.back();
    const auto block = static_cast<std::uint32_t>(m_blocks.size() - 1);
    const std::size_t inChunk = m_rowCount - chunk.firstRow;
    for (std::size_t j = 0; j < (n + 1) / 2; ++j)
        start[j] = static_cast<char>(lengths >> (8 * j));
    const std::size_t row = m_rowCount;
    if (inChunk % kRowsPerAnchor == 0)
        chunk.entries[inChunk / kRowsPerAnchor] =
            ((block - chunk.baseBlock) << kOffsetBits) | static_cast<std::uint32_t>(last.used);
    chunk.bare[inChunk / 8] |= static_cast<unsigned char>(1u << (inChunk % 8));
    last.used += static_cast<std::size_t>(end - start);
    m_tailRow = row;
    ++m_rowCount;
    m_textBytes += text;
    if (numbers != 0) {
        m_numberCells += numbers;
        m_numberText.store(SIZE_MAX, std::memory_order_relaxed);
    }
    touch();
    return static_cast<int>(row);
}

// Written in one pass where the row is of its chunk's shape. A cell that
// does not fit the shape sends the row the general way; what was written of
// it lies past the block's used bytes and is written over.
template <typename ValueAt>
int ListStore::addRowOf(std::size_t n, ValueAt &&valueAt)
{
    using namespace liststore_detail;
    if (char *const start = bareRowRoom(n)) {
        char *p = start + (n + 1) / 2;
        std::uint64_t kinds = 0, lengths = 0;
        std::size_t text = 0, numbers = 0;
        std::size_t i = 0;
        for (; i < n; ++i) {
            const Coded c = coded(valueAt(i));
            if (c.size > 15)
                break;
            text += isNumber(c.kind) ? 0 : c.size;
            numbers += isNumber(c.kind);
            kinds |= std::uint64_t(c.kind) << (2 * i);
            lengths |= std::uint64_t(c.size) << (4 * i);
            p = putBytes(p, c);
        }
        if (i == n && kinds == m_chunks.back().bareKinds)
            return endBareRow(start, p, n, lengths, text, numbers);
    }
    m_coded.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        m_coded[i] = coded(valueAt(i));
    return appendRow(true);
}
