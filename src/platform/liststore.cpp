#include "platform/liststore.h"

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

} // namespace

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
    const std::uint32_t entry = chunk.entries[row % kRowsPerChunk];
    if (entry == kFarRow)
        return m_farRows.at(row);
    return {chunk.baseBlock + (entry >> kOffsetBits), entry & ((std::uint32_t(1) << kOffsetBits) - 1)};
}

void ListStore::setLocation(std::size_t row, Location at)
{
    Chunk &chunk = m_chunks[row / kRowsPerChunk];
    std::uint32_t &entry = chunk.entries[row % kRowsPerChunk];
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

void ListStore::addChunkIfNeeded(std::size_t row)
{
    if (row / kRowsPerChunk < m_chunks.size())
        return;
    charge(kRowsPerChunk * sizeof(std::uint32_t));
    Chunk chunk;
    try {
        chunk.entries.reset(new std::uint32_t[kRowsPerChunk]()); // no entry reads as a far row
        m_chunks.push_back(std::move(chunk));
    } catch (...) {
        g_inUse -= kRowsPerChunk * sizeof(std::uint32_t);
        m_charged -= kRowsPerChunk * sizeof(std::uint32_t);
        throw;
    }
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
        cells.clear();
        for (int c = 0; c < count; ++c) {
            const std::string_view text = cell(static_cast<int>(row), c);
            if (c != index)
                cells.push_back(text);
            else
                m_textBytes -= text.size();
        }
        writeRow(row, cells);
    }
    touch();
}

namespace {

constexpr std::size_t kPageSize = 4096;

// A block of kBlockSize bytes aligned to the size of a huge page, which the
// kernel is asked to back with huge pages; nullptr when it cannot be mapped,
// and the block then comes from new[].
char *mapHugeBlockOf(std::size_t size)
{
    void *area = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    auto *start = static_cast<char *>(area);
    char *aligned = reinterpret_cast<char *>((reinterpret_cast<std::uintptr_t>(start) + size - 1) & ~(size - 1));
    if (aligned > start)
        munmap(start, static_cast<std::size_t>(aligned - start));
    if (start + 2 * size > aligned + size)
        munmap(aligned + size, static_cast<std::size_t>(start + 2 * size - (aligned + size)));
    madvise(aligned, size, MADV_HUGEPAGE); // a hint: without it the block still works
    return aligned;
}

} // namespace

void ListStore::BlockFree::operator()(char *bytes) const
{
    if (mappedSize != 0)
        munmap(bytes, mappedSize);
    else
        delete[] bytes;
}

void ListStore::markShown()
{
    m_isDirty = false;
    // A fill's last block is seldom full: its pages past the last row go
    // back to the kernel, so a filled list holds no more than it uses. A
    // later row there only faults them in again.
    if (m_blocks.empty() || m_blocks.back().bytes.get_deleter().mappedSize == 0)
        return;
    Block &b = m_blocks.back();
    const std::size_t keep = (b.used + kPageSize - 1) / kPageSize * kPageSize;
    if (keep < b.size)
        madvise(b.bytes.get() + keep, b.size - keep, MADV_DONTNEED);
}

// Gives room for `bytes` at the end of the arena. A block is never moved or
// grown: when the last one is full a new one starts.
char *ListStore::reserve(std::size_t bytes, Location &at)
{
    if (m_blocks.empty() || m_blocks.back().size - m_blocks.back().used < bytes) {
        const std::size_t normal = m_blocks.empty() ? kFirstBlockSize : kBlockSize;
        std::size_t size = bytes > normal ? bytes : normal;
        charge(size);
        Block b;
        try {
            char *mapped = size == kBlockSize ? mapHugeBlockOf(kBlockSize) : nullptr;
            if (mapped)
                b.bytes = std::unique_ptr<char[], BlockFree>(mapped, BlockFree{kBlockSize});
            else
                b.bytes.reset(new char[size]);
            m_blocks.push_back(std::move(b));
        } catch (...) {
            g_inUse -= size;
            m_charged -= size;
            throw;
        }
        m_blocks.back().size = size;
        m_tailRow = SIZE_MAX;
    }
    Block &b = m_blocks.back();
    at.block = static_cast<std::uint32_t>(m_blocks.size() - 1);
    at.offset = static_cast<std::uint32_t>(b.used); // below kBlockSize, or 0 in a block of one large row
    char *p = b.bytes.get() + b.used;
    b.used += bytes;
    return p;
}

namespace {

std::size_t rowSize(std::span<const std::string_view> cells)
{
    std::size_t total = varintSize(cells.size());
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

inline char *putRow(char *p, std::span<const std::string_view> cells)
{
    p = putVarint(p, cells.size());
    for (std::string_view c : cells)
        p = putCell(p, c);
    return p;
}

} // namespace

// Writes a row's cells anew at the end of the arena; the old bytes stay
// unused until the rows are cleared. The cells may point into the old bytes.
void ListStore::writeRow(std::size_t row, std::span<const std::string_view> cells)
{
    Location at{};
    putRow(reserve(rowSize(cells), at), cells);
    setLocation(row, at);
    m_tailRow = row;
}

// Appends one cell to a row. The common case — the row just added, filled
// column by column — writes in place at the end of the last block.
void ListStore::appendCell(std::size_t row, std::string_view text)
{
    const Location at = location(row);
    Block &b = m_blocks[at.block];
    char *start = b.bytes.get() + at.offset;
    std::size_t cells = 0;
    char *first = const_cast<char *>(getVarint(start, cells));
    const std::size_t need = varintSize(text.size()) + text.size();
    const std::size_t grow = varintSize(cells + 1) - varintSize(cells); // the count's own bytes
    if (m_tailRow == row && b.size - b.used >= need + grow) {
        char *end = b.bytes.get() + b.used;
        if (grow != 0) {
            std::memmove(first + grow, first, static_cast<std::size_t>(end - first));
            end += grow;
        }
        putVarint(start, cells + 1);
        putCell(end, text);
        b.used += need + grow;
        return;
    }
    // Move the row to the end of the arena with its new cell. Its old bytes
    // stay where they are, so they are copied straight from there.
    const char *p = first;
    for (std::size_t c = 0; c < cells; ++c) {
        std::size_t len;
        p = getVarint(p, len);
        p += len;
    }
    const std::size_t oldCells = static_cast<std::size_t>(p - first);
    Location moved{};
    char *out = reserve(varintSize(cells + 1) + oldCells + need, moved);
    out = putVarint(out, cells + 1);
    std::memcpy(out, first, oldCells);
    putCell(out + oldCells, text);
    setLocation(row, moved);
    m_tailRow = row;
}

int ListStore::addRow(std::string_view itemText)
{
    return addRow(std::span<const std::string_view>(&itemText, 1));
}

int ListStore::addRow(std::span<const std::string_view> cells)
{
    const std::size_t row = m_rowCount;
    std::size_t size = varintSize(cells.size());
    std::size_t text = 0;
    for (std::string_view c : cells) {
        size += varintSize(c.size()) + c.size();
        text += c.size();
    }
    Location at{};
    char *p;
    Block *last = m_blocks.empty() ? nullptr : &m_blocks.back();
    if (last && last->size - last->used >= size && row % kRowsPerChunk != 0) {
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
    putRow(p, cells);
    Chunk &chunk = m_chunks[row / kRowsPerChunk];
    if (at.block - chunk.baseBlock <= kMaxBlockDelta) // a new row's entry is no far row yet
        chunk.entries[row % kRowsPerChunk] = ((at.block - chunk.baseBlock) << kOffsetBits) | at.offset;
    else
        setLocation(row, at);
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
        views.reserve(static_cast<std::size_t>(cells));
        for (int i = 0; i < cells; ++i)
            views.push_back(i == column ? text : cell(row, i));
        m_textBytes -= cell(row, column).size();
        m_textBytes += text.size();
        writeRow(r, views);
    }
    touch();
}

std::string_view ListStore::cell(int row, int column) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowCount || column < 0)
        return {};
    std::size_t cells = 0;
    const char *p = getVarint(rowStart(static_cast<std::size_t>(row)), cells);
    if (static_cast<std::size_t>(column) >= cells)
        return {};
    std::size_t len = 0;
    for (int c = 0;; ++c) {
        p = getVarint(p, len);
        if (c == column)
            return {p, len};
        p += len;
    }
}

int ListStore::cellCount(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowCount)
        return 0;
    std::size_t cells = 0;
    getVarint(rowStart(static_cast<std::size_t>(row)), cells);
    return static_cast<int>(cells);
}

void ListStore::clearRows()
{
    m_chunks.clear();
    m_farRows.clear();
    m_blocks.clear();
    m_rowCount = 0;
    m_tailRow = SIZE_MAX;
    m_textBytes = 0;
    g_inUse -= m_charged;
    m_charged = 0;
    m_selectedRow = -1;
    touch();
}

void ListStore::swapContents(ListStore &other)
{
    std::swap(m_columns, other.m_columns);
    std::swap(m_chunks, other.m_chunks);
    std::swap(m_farRows, other.m_farRows);
    std::swap(m_rowCount, other.m_rowCount);
    std::swap(m_blocks, other.m_blocks);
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
    std::size_t bytes = m_chunks.size() * kRowsPerChunk * sizeof(std::uint32_t);
    bytes += m_farRows.size() * (sizeof(std::pair<std::size_t, Location>) + 2 * sizeof(void *));
    for (const Block &b : m_blocks)
        bytes += b.size;
    return bytes;
}
