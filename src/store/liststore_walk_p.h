// Reading a row's cells where they lie, and walking rows one after another:
// inline, for the walks that read every row of a large list (the filter's
// above all), which would otherwise pay a call or two a row.
#pragma once

#include "store/liststore.h"
#include "store/liststore_coding_p.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

inline ListStore::RowView ListStore::readRow(const char *p)
{
    RowView r;
    std::size_t head = 0;
    p = liststore_detail::getVarint(p, head);
    r.cells = head >> 2;
    r.isPacked = (head & 1) != 0;
    if (head & 2) {
        r.kinds = reinterpret_cast<const unsigned char *>(p);
        p += liststore_detail::kindBytes(r.cells);
    }
    if (r.isPacked) {
        r.lengths = p;
        r.body = p + (r.cells + 1) / 2;
    } else {
        r.body = p;
    }
    return r;
}

// A packed row written without its count and kinds, which its chunk keeps.
inline ListStore::RowView ListStore::bareRow(const char *p, const Chunk &chunk)
{
    RowView r;
    r.cells = chunk.bareCells;
    r.isPacked = true;
    r.kinds = chunk.bareKinds ? reinterpret_cast<const unsigned char *>(&chunk.bareKinds) : nullptr;
    r.lengths = p;
    r.body = p + (r.cells + 1) / 2;
    return r;
}

inline ListStore::RowView ListStore::rowViewIn(const Chunk &chunk, std::size_t row, const char *start)
{
    const std::size_t inChunk = row - chunk.firstRow;
    if (chunk.bare && (chunk.bare[inChunk / 8] >> (inChunk % 8) & 1))
        return bareRow(start, chunk);
    return readRow(start);
}

inline const char *ListStore::readCells(const RowView &r, CellValue *out)
{
    const char *p = r.body;
    if (r.isPacked && r.cells <= 16) {
        // The lengths and kinds of a short row, each read as one word: the
        // bytes past them are the row's own, or the slack after it.
        std::uint64_t lengths, kinds = 0;
        std::memcpy(&lengths, r.lengths, sizeof lengths);
        if (r.kinds)
            std::memcpy(&kinds, r.kinds, sizeof kinds);
        for (std::size_t c = 0; c < r.cells; ++c) {
            const std::size_t len = lengths & 0x0F;
            out[c] = liststore_detail::valueAt(static_cast<unsigned>(kinds & 3), p, len);
            p += len;
            lengths >>= 4;
            kinds >>= 2;
        }
        return p;
    }
    for (std::size_t c = 0; c < r.cells; ++c) {
        std::size_t len;
        if (r.isPacked)
            len = liststore_detail::packedLength(r.lengths, c);
        else
            p = liststore_detail::getVarint(p, len);
        out[c] = liststore_detail::valueAt(liststore_detail::kindOf(r.kinds, c), p, len);
        p += len;
    }
    return p;
}

// The rows from first to before end: found once, then each row starts
// where the one before ended, or at the next block's start, until a chunk's
// entry says where (a chunk with an entry per row, or an anchor's row).
template <typename TakePacked, typename Take>
void ListStore::walkRows(std::size_t first, std::size_t end, TakePacked &&packed, Take &&take) const
{
    end = end < m_rowCount ? end : m_rowCount;
    if (first >= end)
        return;
    CellValue fixed[16];
    std::vector<CellValue> more;
    std::size_t c = chunkIndex(first);
    Location at = locationIn(m_chunks[c], first);
    for (std::size_t row = first; row < end; ++row) {
        while (c + 1 < m_chunks.size() && m_chunks[c + 1].firstRow <= row)
            ++c;
        const Chunk &chunk = m_chunks[c];
        if (row != first && (chunk.isDense || (row - chunk.firstRow) % kRowsPerAnchor == 0))
            at = locationIn(chunk, row);
        const Block &block = m_blocks[at.block];
        const RowView r = rowViewIn(chunk, row, block.bytes.get() + at.offset);
        const char *p;
        if (r.isPacked && r.cells <= 16) {
            // The lengths and kinds read as words, as readCells reads them,
            // then cut to the row's cells; the row ends after the sum of its
            // lengths (each pair of them at most 30: the bytes' sum fits a byte).
            std::uint64_t lengths, kinds = 0;
            std::memcpy(&lengths, r.lengths, sizeof lengths);
            if (r.kinds)
                std::memcpy(&kinds, r.kinds, sizeof kinds);
            if (r.cells < 16)
                lengths &= (std::uint64_t(1) << (4 * r.cells)) - 1;
            kinds &= (std::uint64_t(1) << (2 * r.cells)) - 1;
            constexpr std::uint64_t kNibbles = 0x0F0F0F0F0F0F0F0FULL;
            const std::uint64_t pairs = (lengths & kNibbles) + ((lengths >> 4) & kNibbles);
            const auto total = static_cast<std::size_t>((pairs * 0x0101010101010101ULL) >> 56);
            if (!packed(PackedRow{r.cells, kinds, lengths, r.body}))
                return;
            p = r.body + total;
        } else {
            CellValue *values = fixed;
            if (r.cells > 16) {
                if (more.size() < r.cells)
                    more.resize(r.cells);
                values = more.data();
            }
            p = readCells(r, values);
            if (!take(std::span<const CellValue>(values, r.cells)))
                return;
        }
        at.offset = static_cast<std::uint32_t>(p - block.bytes.get());
        if (at.offset == block.used) {
            ++at.block;
            at.offset = 0;
        }
    }
}

template <typename Take>
void ListStore::walkRows(std::size_t first, std::size_t end, Take &&take) const
{
    CellValue values[16];
    walkRows(
        first, end,
        [&](const PackedRow &row) {
            const char *p = row.bytes;
            std::uint64_t kinds = row.kinds, lengths = row.lengths;
            for (std::size_t i = 0; i < row.cells; ++i) {
                const std::size_t len = lengths & 0x0F;
                values[i] = liststore_detail::valueAt(static_cast<unsigned>(kinds & 3), p, len);
                p += len;
                lengths >>= 4;
                kinds >>= 2;
            }
            return take(std::span<const CellValue>(values, row.cells));
        },
        take);
}
