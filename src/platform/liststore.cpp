#include "platform/liststore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>

namespace {

std::size_t g_budget = 0;   // 0: unlimited
std::size_t g_inUse = 0;    // bytes of all stores (one thread: the GUI's)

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

} // namespace

ListStore::RowView ListStore::readRow(const char *p)
{
    RowView r;
    std::size_t head = 0;
    p = getVarint(p, head);
    r.cells = head >> 1;
    r.isPacked = (head & 1) != 0;
    if (r.isPacked) {
        r.lengths = p;
        r.body = p + (r.cells + 1) / 2;
    } else {
        r.body = p;
    }
    return r;
}

// A packed row written without its count, which its chunk keeps.
ListStore::RowView ListStore::bareRow(const char *p, std::size_t cells)
{
    RowView r;
    r.cells = cells;
    r.isPacked = true;
    r.lengths = p;
    r.body = p + (cells + 1) / 2;
    return r;
}

// Where the bytes of a row end.
const char *ListStore::rowEnd(const RowView &r)
{
    if (r.isPacked) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < (r.cells + 1) / 2; ++i) {
            const auto byte = static_cast<unsigned char>(r.lengths[i]);
            total += (byte & 0x0F) + (byte >> 4);
        }
        return r.body + total;
    }
    const char *q = r.body;
    for (std::size_t c = 0; c < r.cells; ++c) {
        std::size_t len;
        q = getVarint(q, len);
        q += len;
    }
    return q;
}

ListStoreFull::ListStoreFull() : std::runtime_error("the result is too large for this machine's memory") {}

ListStore::ListStore() = default;

ListStore::~ListStore()
{
    g_inUse -= m_charged;
}

void ListStore::setBudget(std::size_t bytes) { g_budget = bytes; }
std::size_t ListStore::budget() { return g_budget; }
std::size_t ListStore::bytesInUse() { return g_inUse; }

void ListStore::charge(std::size_t bytes)
{
    if (g_budget != 0 && g_inUse + bytes > g_budget)
        throw ListStoreFull();
    g_inUse += bytes;
    m_charged += bytes;
}

void ListStore::touch()
{
    if (!m_isDirty) {
        m_isDirty = true;
        if (m_onChange)
            m_onChange();
    }
}

ListStore::Location ListStore::location(std::size_t row) const
{
    const Chunk &chunk = m_chunks[row / kRowsPerChunk];
    const std::size_t inChunk = row % kRowsPerChunk;
    const std::uint32_t entry = chunk.entries[chunk.isDense ? inChunk : inChunk / kRowsPerAnchor];
    if (entry == kFarRow)
        return m_farRows.at(row);
    Location at{chunk.baseBlock + (entry >> kOffsetBits), entry & ((std::uint32_t(1) << kOffsetBits) - 1)};
    if (chunk.isDense)
        return at;
    for (std::size_t r = row - inChunk % kRowsPerAnchor; r < row; ++r)
        at = nextRow(at, r);
    return at;
}

// A row's cells, with or without its count as its chunk says.
ListStore::RowView ListStore::rowView(std::size_t row, const char *start) const
{
    const Chunk &chunk = m_chunks[row / kRowsPerChunk];
    const std::size_t inChunk = row % kRowsPerChunk;
    if (chunk.bare && (chunk.bare[inChunk / 8] >> (inChunk % 8) & 1))
        return bareRow(start, chunk.bareCells);
    return readRow(start);
}

// The row after the one at `at`, while rows lie one after another: where
// that one ends, or at the start of the next block where a block ended.
ListStore::Location ListStore::nextRow(Location at, std::size_t row) const
{
    const Block &b = m_blocks[at.block];
    const char *start = b.bytes.get() + at.offset;
    at.offset = static_cast<std::uint32_t>(rowEnd(rowView(row, start)) - b.bytes.get());
    if (at.offset == b.used) {
        ++at.block;
        at.offset = 0;
    }
    return at;
}

void ListStore::setLocation(std::size_t row, Location at)
{
    Chunk &chunk = m_chunks[row / kRowsPerChunk];
    std::uint32_t &entry = chunk.entries[row % kRowsPerChunk]; // a dense chunk's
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

void ListStore::addChunkIfNeeded(std::size_t row)
{
    if (row / kRowsPerChunk < m_chunks.size())
        return;
    Chunk chunk;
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
        const std::size_t first = c * kRowsPerChunk;
        const std::size_t end = std::min(m_rowCount, first + kRowsPerChunk);
        std::vector<Location> where; // found while the chunk still has its anchors
        where.reserve(end - first);
        for (std::size_t row = first; row < end; ++row)
            where.push_back((row - first) % kRowsPerAnchor == 0 ? location(row) : nextRow(where.back(), row - 1));
        m_chunks[c].entries = entries;
        m_chunks[c].isDense = true;
        for (std::size_t row = first; row < end; ++row)
            setLocation(row, where[row - first]);
    }
    m_isDense = true;
}

void ListStore::addColumn(std::string_view text, TTextAlign align, int width)
{
    m_columns.push_back(Column{std::string(text), align, width});
    touch();
}

void ListStore::deleteColumn(int index)
{
    if (index < 0 || index >= columnCount())
        throw std::out_of_range("list view: no column " + std::to_string(index));
    m_columns.erase(m_columns.begin() + index);
    // Every row loses its cell of that column; rows are rewritten only where
    // they hold such a cell. The views point into the old bytes, which stay
    // where they are while the row is written anew at the arena's end.
    std::vector<std::string_view> cells;
    for (std::size_t row = 0; row < m_rowCount; ++row) {
        const int count = cellCount(static_cast<int>(row));
        if (count <= index)
            continue;
        rowCells(row, cells);
        m_textBytes -= cells[static_cast<std::size_t>(index)].size();
        cells.erase(cells.begin() + index);
        writeRow(row, cells, true);
    }
    touch();
}

namespace {

constexpr std::size_t kPageSize = 4096;

// A block of `size` bytes (a multiple of `alignment`, the size of a huge
// page) aligned to a huge page, which the kernel is asked to back with huge
// pages; nullptr when it cannot be mapped, and the block then comes from new[].
char *mapHugeBlockOf(std::size_t size, std::size_t alignment)
{
    void *area = mmap(nullptr, size + alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    auto *start = static_cast<char *>(area);
    char *aligned =
        reinterpret_cast<char *>((reinterpret_cast<std::uintptr_t>(start) + alignment - 1) & ~(alignment - 1));
    if (aligned > start)
        munmap(start, static_cast<std::size_t>(aligned - start));
    if (start + size + alignment > aligned + size)
        munmap(aligned + size, static_cast<std::size_t>(start + size + alignment - (aligned + size)));
    madvise(aligned, size, MADV_HUGEPAGE); // a hint: without it the block still works
    return aligned;
}

// The pages of a mapped block past `used` go back to the kernel; a later
// write there only faults them in again.
void trimTail(char *bytes, std::size_t size, std::size_t used)
{
    const std::size_t keep = (used + kPageSize - 1) / kPageSize * kPageSize;
    if (keep < size)
        madvise(bytes + keep, size - keep, MADV_DONTNEED);
}

} // namespace

void ListStore::BlockFree::operator()(char *bytes) const
{
    if (mappedSize != 0)
        munmap(bytes, mappedSize);
    else
        delete[] bytes;
}

// A block of `size` bytes, charged to the budget: one of the spare blocks
// of that size when there is one, the earliest first (its pages are all
// there still), otherwise a new one. A block of the arena's size or more is
// mapped in huge pages, so that freeing it gives it back to the system at once.
ListStore::Block ListStore::newBlock(std::size_t size, std::vector<Block> &spare)
{
    if (size >= kBlockSize)
        size = (size + kBlockSize - 1) / kBlockSize * kBlockSize;
    charge(size);
    for (std::size_t i = spare.size(); i-- > 0;) {
        if (spare[i].size == size) {
            Block b = std::move(spare[i]);
            spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(i));
            b.used = 0;
            return b;
        }
    }
    Block b;
    try {
        char *mapped = size >= kBlockSize ? mapHugeBlockOf(size, kBlockSize) : nullptr;
        if (mapped)
            b.bytes = std::unique_ptr<char[], BlockFree>(mapped, BlockFree{size});
        else
            b.bytes.reset(new char[size]);
    } catch (...) {
        g_inUse -= size;
        m_charged -= size;
        throw;
    }
    b.size = size;
    return b;
}

void ListStore::releaseAll(std::vector<Block> &blocks)
{
    blocks.clear();
    blocks.shrink_to_fit();
}

std::size_t ListStore::spareBytes() const
{
    std::size_t bytes = 0;
    for (const auto *spare : {&m_spareBlocks, &m_spareTableBlocks})
        for (const Block &b : *spare)
            bytes += b.size;
    return bytes;
}

void ListStore::markShown()
{
    m_isDirty = false;
    releaseAll(m_spareBlocks);
    releaseAll(m_spareTableBlocks);
    // A fill's last block is seldom full: its pages past the last row go
    // back, so a filled list holds no more than it uses.
    for (const auto *blocks : {&m_blocks, &m_tableBlocks})
        if (!blocks->empty() && blocks->back().bytes.get_deleter().mappedSize != 0)
            trimTail(blocks->back().bytes.get(), blocks->back().size, blocks->back().used);
}

// Gives room for `bytes` at the end of the arena. A block is never moved or
// grown: when the last one is full a new one starts.
char *ListStore::reserve(std::size_t bytes, Location &at)
{
    if (m_blocks.empty() || m_blocks.back().size > kBlockSize || m_blocks.back().size - m_blocks.back().used < bytes) {
        const std::size_t normal = m_blocks.empty() ? kFirstBlockSize : kBlockSize;
        m_blocks.push_back(newBlock(bytes > normal ? bytes : normal, m_spareBlocks));
        m_tailRow = SIZE_MAX;
    }
    Block &b = m_blocks.back();
    at.block = static_cast<std::uint32_t>(m_blocks.size() - 1);
    at.offset = static_cast<std::uint32_t>(b.used); // below kBlockSize, or 0 in a block of one large row
    char *p = b.bytes.get() + b.used;
    b.used += bytes; // a large row's block (over kBlockSize) holds that row alone: another's offset would not fit
    return p;
}

namespace {

// A row is packed when it has at least one cell and each is below 16 bytes.
bool canPack(std::span<const std::string_view> cells)
{
    if (cells.empty())
        return false;
    for (std::string_view c : cells)
        if (c.size() > 15)
            return false;
    return true;
}

std::size_t rowSize(std::span<const std::string_view> cells, bool isPacked)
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

} // namespace

// Writes a row's cells anew at the end of the arena; the old bytes stay
// unused until the rows are cleared. The cells may point into the old bytes.
void ListStore::writeRow(std::size_t row, std::span<const std::string_view> cells, bool mayPack)
{
    makeDense();
    const bool isPacked = mayPack && canPack(cells);
    Location at{};
    putRow(reserve(rowSize(cells, isPacked), at), cells, isPacked);
    setLocation(row, at);
    Chunk &chunk = m_chunks[row / kRowsPerChunk];
    if (chunk.bare)
        chunk.bare[row % kRowsPerChunk / 8] &= static_cast<unsigned char>(~(1u << (row % 8)));
    m_tailRow = row;
}

// Appends one cell to a row. The common case — the row just added, filled
// column by column — writes in place at the end of the last block.
void ListStore::appendCell(std::size_t row, std::string_view text)
{
    const Location at = location(row);
    Block &b = m_blocks[at.block];
    char *start = b.bytes.get() + at.offset;
    const RowView r = rowView(row, start);
    const std::size_t cells = r.cells;
    const std::size_t need = varintSize(text.size()) + text.size();
    const std::size_t grow = varintSize((cells + 1) * 2) - varintSize(cells * 2); // the count's own bytes
    if (!r.isPacked && m_tailRow == row && b.size <= kBlockSize && b.size - b.used >= need + grow) {
        char *first = const_cast<char *>(r.body);
        char *end = b.bytes.get() + b.used;
        if (grow != 0) {
            std::memmove(first + grow, first, static_cast<std::size_t>(end - first));
            end += grow;
        }
        putVarint(start, (cells + 1) * 2);
        putCell(end, text);
        b.used += need + grow;
        return;
    }
    // Write the row anew at the end of the arena with its new cell. Its old
    // bytes stay where they are, so the cells are copied straight from there.
    // Unpacked, so that the cells that follow go in at its end in place.
    std::vector<std::string_view> views;
    rowCells(row, views);
    views.push_back(text);
    writeRow(row, views, false);
}

int ListStore::addRow(std::string_view itemText)
{
    // Unpacked: the handlers that add a row this way set its further cells
    // one by one, which then go in at its end in place.
    return appendRow(std::span<const std::string_view>(&itemText, 1), false);
}

int ListStore::addRow(std::span<const std::string_view> cells)
{
    return appendRow(cells, true);
}

int ListStore::appendRow(std::span<const std::string_view> cells, bool mayPack)
{
    const std::size_t row = m_rowCount;
    const bool isPacked = mayPack && canPack(cells);
    // In a chunk of anchors, a packed row of as many cells as the chunk's
    // first row goes without its count: a bit of the chunk says so.
    if (row % kRowsPerChunk == 0)
        addChunkIfNeeded(row);
    Chunk *home = &m_chunks[row / kRowsPerChunk];
    if (row % kRowsPerChunk == 0 && home->bare)
        home->bareCells = isPacked && cells.size() <= 255 ? static_cast<std::uint8_t>(cells.size()) : 0;
    const bool isBare = home->bare && isPacked && cells.size() == home->bareCells;
    const std::size_t size = rowSize(cells, isPacked) - (isBare ? varintSize(cells.size() * 2 + 1) : 0);
    std::size_t text = 0;
    for (std::string_view c : cells)
        text += c.size();
    Location at{};
    char *p;
    Block *last = m_blocks.empty() ? nullptr : &m_blocks.back();
    if (last && last->size <= kBlockSize && last->size - last->used >= size && row % kRowsPerChunk != 0) {
        // The common case of a fill: room in the last block, a chunk begun.
        at.block = static_cast<std::uint32_t>(m_blocks.size() - 1);
        at.offset = static_cast<std::uint32_t>(last->used);
        p = last->bytes.get() + last->used;
        last->used += size;
    } else {
        addChunkIfNeeded(row);
        p = reserve(size, at);
        if (row % kRowsPerChunk == 0)
            m_chunks[row / kRowsPerChunk].baseBlock = at.block;
    }
    putRow(p, cells, isPacked, isBare);
    Chunk *chunk = &m_chunks[row / kRowsPerChunk];
    if (isBare)
        chunk->bare[row % kRowsPerChunk / 8] |= static_cast<unsigned char>(1u << (row % 8));
    const std::size_t inChunk = row % kRowsPerChunk;
    if (!chunk->isDense && inChunk % kRowsPerAnchor == 0 && at.block - chunk->baseBlock > kMaxBlockDelta) {
        makeDense(); // an anchor too far from its chunk's base: every row gets its entry
        chunk = &m_chunks[row / kRowsPerChunk];
    }
    if (chunk->isDense) {
        if (at.block - chunk->baseBlock <= kMaxBlockDelta) // a new row's entry is no far row yet
            chunk->entries[inChunk] = ((at.block - chunk->baseBlock) << kOffsetBits) | at.offset;
        else
            setLocation(row, at);
    } else if (inChunk % kRowsPerAnchor == 0) {
        chunk->entries[inChunk / kRowsPerAnchor] = ((at.block - chunk->baseBlock) << kOffsetBits) | at.offset;
    }
    m_tailRow = row;
    ++m_rowCount;
    m_textBytes += text;
    touch();
    return static_cast<int>(row);
}

void ListStore::setCell(int row, int column, std::string_view text)
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowCount || column < 0)
        throw std::out_of_range("list view: no cell " + std::to_string(row) + "," + std::to_string(column));
    const auto r = static_cast<std::size_t>(row);
    const int cells = cellCount(row);
    if (column >= cells) {
        for (int gap = cells; gap < column; ++gap)
            appendCell(r, {});
        appendCell(r, text);
        m_textBytes += text.size();
    } else {
        // The views point into the row's old bytes, which the new row leaves be.
        std::vector<std::string_view> views;
        rowCells(r, views);
        m_textBytes -= views[static_cast<std::size_t>(column)].size();
        m_textBytes += text.size();
        views[static_cast<std::size_t>(column)] = text;
        writeRow(r, views, false);
    }
    touch();
}

std::string_view ListStore::cell(int row, int column) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowCount || column < 0)
        return {};
    const RowView r = rowView(static_cast<std::size_t>(row), rowStart(static_cast<std::size_t>(row)));
    const auto wanted = static_cast<std::size_t>(column);
    if (wanted >= r.cells)
        return {};
    if (r.isPacked) {
        std::size_t offset = 0;
        for (std::size_t c = 0; c < wanted; ++c)
            offset += packedLength(r.lengths, c);
        return {r.body + offset, packedLength(r.lengths, wanted)};
    }
    const char *p = r.body;
    std::size_t len = 0;
    for (std::size_t c = 0;; ++c) {
        p = getVarint(p, len);
        if (c == wanted)
            return {p, len};
        p += len;
    }
}

void ListStore::rowCells(std::size_t row, std::vector<std::string_view> &out) const
{
    const RowView r = rowView(row, rowStart(row));
    out.clear();
    out.reserve(r.cells + 1);
    const char *p = r.body;
    for (std::size_t c = 0; c < r.cells; ++c) {
        std::size_t len;
        if (r.isPacked)
            len = packedLength(r.lengths, c);
        else
            p = getVarint(p, len);
        out.emplace_back(p, len);
        p += len;
    }
}

void ListStore::forEachRow(const std::function<bool(std::span<const std::string_view>)> &take) const
{
    const std::size_t columns = m_columns.size();
    std::vector<std::string_view> cells(columns);
    Location at{};
    for (std::size_t row = 0; row < m_rowCount; ++row) {
        // Rows lie one after another until one is written anew elsewhere;
        // then every row has its own entry. The next row of a run starts
        // where this one's last cell ends, or at the next block's start.
        if (m_chunks[row / kRowsPerChunk].isDense || row % kRowsPerAnchor == 0)
            at = location(row);
        const Block &block = m_blocks[at.block];
        const RowView r = rowView(row, block.bytes.get() + at.offset);
        if (r.cells > cells.size())
            cells.resize(r.cells);
        const char *p = r.body;
        for (std::size_t c = 0; c < r.cells; ++c) {
            std::size_t len;
            if (r.isPacked)
                len = packedLength(r.lengths, c);
            else
                p = getVarint(p, len);
            cells[c] = std::string_view(p, len);
            p += len;
        }
        for (std::size_t c = r.cells; c < columns; ++c)
            cells[c] = std::string_view();
        if (!take(std::span<const std::string_view>(cells.data(), columns)))
            return;
        at.offset = static_cast<std::uint32_t>(p - block.bytes.get());
        if (at.offset == block.used) {
            ++at.block;
            at.offset = 0;
        }
    }
}

int ListStore::cellCount(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowCount)
        return 0;
    const auto r = static_cast<std::size_t>(row);
    return static_cast<int>(rowView(r, rowStart(r)).cells);
}

void ListStore::clearRows()
{
    m_chunks.clear();
    m_farRows.clear();
    // The blocks wait for the rows that follow, the earliest last in line
    // (newBlock takes from the end).
    for (auto [blocks, spare] : {std::pair{&m_blocks, &m_spareBlocks}, {&m_tableBlocks, &m_spareTableBlocks}}) {
        for (std::size_t i = blocks->size(); i-- > 0;)
            spare->push_back(std::move((*blocks)[i]));
        blocks->clear();
    }
    m_rowCount = 0;
    m_isDense = false;
    m_tailRow = SIZE_MAX;
    m_textBytes = 0;
    g_inUse -= m_charged;
    m_charged = 0;
    m_selectedRow = -1;
    touch();
}

void ListStore::takeSpares(ListStore &other)
{
    for (auto [mine, theirs] :
         {std::pair{&m_spareBlocks, &other.m_spareBlocks}, {&m_spareTableBlocks, &other.m_spareTableBlocks}}) {
        mine->insert(mine->begin(), std::make_move_iterator(theirs->begin()), std::make_move_iterator(theirs->end()));
        theirs->clear();
    }
}

void ListStore::swapContents(ListStore &other)
{
    std::swap(m_columns, other.m_columns);
    std::swap(m_chunks, other.m_chunks);
    std::swap(m_farRows, other.m_farRows);
    std::swap(m_rowCount, other.m_rowCount);
    std::swap(m_isDense, other.m_isDense);
    std::swap(m_blocks, other.m_blocks);
    std::swap(m_tableBlocks, other.m_tableBlocks);
    std::swap(m_tailRow, other.m_tailRow);
    std::swap(m_textBytes, other.m_textBytes);
    std::swap(m_charged, other.m_charged);
    std::swap(m_selectedRow, other.m_selectedRow);
    touch();
    other.touch();
}

void ListStore::setSelectedRow(int row)
{
    // A selection is no content change: the view follows it without a reset.
    m_selectedRow = (row >= 0 && static_cast<std::size_t>(row) < m_rowCount) ? row : -1;
}

std::size_t ListStore::heldBytes() const
{
    std::size_t bytes = m_farRows.size() * (sizeof(std::pair<std::size_t, Location>) + 2 * sizeof(void *));
    for (const auto *blocks : {&m_blocks, &m_tableBlocks})
        for (const Block &b : *blocks)
            bytes += b.size;
    return bytes;
}
