// The store's table of rows: where each row starts, found from an entry
// for every 16th row while rows lie one after another as a fill writes them,
// or from an entry of its own once a row has been written anew elsewhere.
#include "store/liststore.h"
#include "store/liststore_walk_p.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// Chunk c begins at row c * kRowsPerChunk unless a part was appended after
// rows that did not fill their last chunk: then the chunk is looked up.
std::size_t ListStore::chunkIndex(std::size_t row) const
{
    if (m_isRegular)
        return row / kRowsPerChunk;
    const auto after = std::upper_bound(m_chunks.begin(), m_chunks.end(), row,
                                        [](std::size_t r, const Chunk &chunk) { return r < chunk.firstRow; });
    return static_cast<std::size_t>(after - m_chunks.begin()) - 1;
}

bool ListStore::startsChunk(std::size_t row) const
{
    return m_chunks.empty() || row - m_chunks.back().firstRow == kRowsPerChunk;
}

ListStore::Location ListStore::location(std::size_t row) const { return locationIn(m_chunks[chunkIndex(row)], row); }

ListStore::Location ListStore::locationIn(const Chunk &chunk, std::size_t row) const
{
    const std::size_t inChunk = row - chunk.firstRow;
    const std::uint32_t entry = chunk.entries[chunk.isDense ? inChunk : inChunk / kRowsPerAnchor];
    if (entry == kFarRow)
        return m_farRows.at(row);
    Location at{chunk.baseBlock + (entry >> kOffsetBits), entry & ((std::uint32_t(1) << kOffsetBits) - 1)};
    if (chunk.isDense)
        return at;
    for (std::size_t r = row - inChunk % kRowsPerAnchor; r < row; ++r)
        at = nextRowIn(chunk, at, r);
    return at;
}

// A row's cells, with or without its count as its chunk says.
ListStore::RowView ListStore::rowView(std::size_t row, const char *start) const
{
    return rowViewIn(m_chunks[chunkIndex(row)], row, start);
}

// The row after the one at `at`, while rows lie one after another: where
// that one ends, or at the start of the next block where a block ended.
ListStore::Location ListStore::nextRow(Location at, std::size_t row) const
{
    return nextRowIn(m_chunks[chunkIndex(row)], at, row);
}

ListStore::Location ListStore::nextRowIn(const Chunk &chunk, Location at, std::size_t row) const
{
    const Block &b = m_blocks[at.block];
    const char *start = b.bytes.get() + at.offset;
    at.offset = static_cast<std::uint32_t>(rowEnd(rowViewIn(chunk, row, start)) - b.bytes.get());
    if (at.offset == b.used) {
        ++at.block;
        at.offset = 0;
    }
    return at;
}

void ListStore::setLocation(std::size_t row, Location at)
{
    Chunk &chunk = m_chunks[chunkIndex(row)];
    std::uint32_t &entry = chunk.entries[row - chunk.firstRow]; // a dense chunk's
    if (at.block >= chunk.baseBlock && at.block - chunk.baseBlock <= kMaxBlockDelta) {
        if (entry == kFarRow)
            m_farRows.erase(row);
        entry = ((at.block - chunk.baseBlock) << kOffsetBits) | at.offset;
    } else {
        entry = kFarRow;
        m_farRows[row] = at;
    }
}

const char *ListStore::rowStart(std::size_t row) const
{
    const Location at = location(row);
    return m_blocks[at.block].bytes.get() + at.offset;
}

std::uint32_t *ListStore::newChunkEntries(std::size_t bytes)
{
    // The first chunks share a small block, so that a list of a few rows
    // holds little; the others share blocks of the arena's size.
    if (m_tableBlocks.empty() || m_tableBlocks.back().size - m_tableBlocks.back().used < bytes)
        m_tableBlocks.push_back(newBlock(m_tableBlocks.empty() ? kChunkBytes : kBlockSize, m_spareTableBlocks));
    Block &b = m_tableBlocks.back();
    auto *entries = reinterpret_cast<std::uint32_t *>(b.bytes.get() + b.used);
    std::memset(entries, 0, bytes); // no entry reads as a far row
    b.used += bytes;
    return entries;
}

void ListStore::startChunk(std::size_t row)
{
    Chunk chunk;
    chunk.firstRow = row;
    chunk.isDense = m_isDense;
    chunk.entries = newChunkEntries(m_isDense ? kChunkBytes : kAnchorChunkBytes + kBareBitsBytes);
    if (!m_isDense)
        chunk.bare = reinterpret_cast<unsigned char *>(chunk.entries) + kAnchorChunkBytes;
    m_chunks.push_back(chunk);
}

// Gives every row an entry of its own, before a row is written anew away
// from the rows around it (which would no longer be found by stepping).
// The anchors' bytes stay unused until the rows are cleared.
void ListStore::makeDense()
{
    if (m_isDense)
        return;
    for (std::size_t c = 0; c < m_chunks.size(); ++c) {
        if (m_chunks[c].isDense)
            continue;
        std::uint32_t *entries = newChunkEntries(kChunkBytes);
        const std::size_t first = m_chunks[c].firstRow;
        const std::size_t end = c + 1 < m_chunks.size() ? m_chunks[c + 1].firstRow : m_rowCount;
        std::vector<Location> where; // found while the chunk still has its anchors
        where.reserve(end - first);
        for (std::size_t row = first; row < end; ++row)
            where.push_back((row - first) % kRowsPerAnchor == 0 ? locationIn(m_chunks[c], row)
                                                                : nextRowIn(m_chunks[c], where.back(), row - 1));
        m_chunks[c].entries = entries;
        m_chunks[c].isDense = true;
        for (std::size_t row = first; row < end; ++row)
            setLocation(row, where[row - first]);
    }
    m_isDense = true;
}
