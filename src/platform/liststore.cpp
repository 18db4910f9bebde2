#include "platform/liststore.h"

#include <cstring>

namespace {

std::size_t g_budget = 0;   // 0: unlimited
std::size_t g_inUse = 0;    // bytes of all stores (one thread: the GUI's)

std::size_t varintSize(std::size_t v)
{
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

char *putVarint(char *p, std::size_t v)
{
    while (v >= 0x80) {
        *p++ = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

const char *getVarint(const char *p, std::size_t &v)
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
    ++m_generation;
    if (!m_isDirty) {
        m_isDirty = true;
        if (m_onChange)
            m_onChange();
    }
}

ListStore::RowRef &ListStore::ref(std::size_t row)
{
    return m_chunks[row / kRowsPerChunk][row % kRowsPerChunk];
}

const ListStore::RowRef &ListStore::ref(std::size_t row) const
{
    return m_chunks[row / kRowsPerChunk][row % kRowsPerChunk];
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
    // they hold such a cell.
    for (std::size_t row = 0; row < m_rowCount; ++row) {
        const RowRef &r = ref(row);
        if (r.cells <= static_cast<std::uint32_t>(index))
            continue;
        std::vector<std::string> copies;
        copies.reserve(r.cells - 1);
        for (std::uint32_t c = 0; c < r.cells; ++c) {
            if (c != static_cast<std::uint32_t>(index))
                copies.emplace_back(cell(static_cast<int>(row), static_cast<int>(c)));
            else
                m_textBytes -= cell(static_cast<int>(row), static_cast<int>(c)).size();
        }
        std::vector<std::string_view> views(copies.begin(), copies.end());
        writeRow(row, views);
    }
    touch();
}

// Gives room for `bytes` at the end of the arena. A block is never moved or
// grown: when the last one is full a new one starts.
char *ListStore::reserve(std::size_t bytes, std::uint32_t &block, std::uint32_t &offset)
{
    if (m_blocks.empty() || m_blocks.back().size - m_blocks.back().used < bytes) {
        std::size_t size = bytes > kBlockSize ? bytes : kBlockSize;
        charge(size);
        Block b;
        try {
            b.bytes.reset(new char[size]);
        } catch (...) {
            g_inUse -= size;
            m_charged -= size;
            throw;
        }
        b.size = size;
        m_blocks.push_back(std::move(b));
        m_tailRow = SIZE_MAX;
    }
    Block &b = m_blocks.back();
    block = static_cast<std::uint32_t>(m_blocks.size() - 1);
    offset = static_cast<std::uint32_t>(b.used);
    char *p = b.bytes.get() + b.used;
    b.used += bytes;
    return p;
}

std::size_t ListStore::rowBytes(const RowRef &r) const
{
    const char *start = m_blocks[r.block].bytes.get() + r.offset;
    const char *p = start;
    for (std::uint32_t c = 0; c < r.cells; ++c) {
        std::size_t len;
        p = getVarint(p, len);
        p += len;
    }
    return static_cast<std::size_t>(p - start);
}

// Writes a row's cells anew at the end of the arena; the old bytes stay
// unused until the rows are cleared.
void ListStore::writeRow(std::size_t row, const std::vector<std::string_view> &cells)
{
    std::size_t total = 0;
    for (auto c : cells)
        total += varintSize(c.size()) + c.size();
    RowRef r{};
    char *p = reserve(total == 0 ? 1 : total, r.block, r.offset);
    if (total == 0)
        m_blocks[r.block].used -= 1;
    for (auto c : cells) {
        p = putVarint(p, c.size());
        if (!c.empty())
            std::memcpy(p, c.data(), c.size());
        p += c.size();
    }
    r.cells = static_cast<std::uint32_t>(cells.size());
    ref(row) = r;
    m_tailRow = row;
}

// Appends one cell to a row. The common case — the row just added, filled
// column by column — writes in place at the end of the last block.
void ListStore::appendCell(std::size_t row, std::string_view text)
{
    RowRef &r = ref(row);
    std::size_t need = varintSize(text.size()) + text.size();
    if (m_tailRow == row) {
        Block &b = m_blocks[r.block];
        if (b.size - b.used >= need) {
            char *p = b.bytes.get() + b.used;
            p = putVarint(p, text.size());
            if (!text.empty())
                std::memcpy(p, text.data(), text.size());
            b.used += need;
            ++r.cells;
            return;
        }
    }
    // Move the row to the end of the arena with its new cell.
    std::size_t old = rowBytes(r);
    std::string copy(m_blocks[r.block].bytes.get() + r.offset, old);
    RowRef moved{};
    char *p = reserve(old + need, moved.block, moved.offset);
    std::memcpy(p, copy.data(), old);
    p += old;
    p = putVarint(p, text.size());
    if (!text.empty())
        std::memcpy(p, text.data(), text.size());
    moved.cells = r.cells + 1;
    ref(row) = moved;
    m_tailRow = row;
}

int ListStore::addRow(std::string_view itemText)
{
    std::size_t row = m_rowCount;
    if (row / kRowsPerChunk >= m_chunks.size()) {
        charge(kRowsPerChunk * sizeof(RowRef));
        m_chunks.emplace_back(new RowRef[kRowsPerChunk]);
    }
    RowRef r{};
    std::size_t need = varintSize(itemText.size()) + itemText.size();
    char *p = reserve(need, r.block, r.offset);
    p = putVarint(p, itemText.size());
    if (!itemText.empty())
        std::memcpy(p, itemText.data(), itemText.size());
    r.cells = 1;
    ref(row) = r;
    m_tailRow = row;
    ++m_rowCount;
    m_textBytes += itemText.size();
    touch();
    return static_cast<int>(row);
}

void ListStore::setCell(int row, int column, std::string_view text)
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowCount || column < 0)
        throw std::out_of_range("list view: no cell " + std::to_string(row) + "," + std::to_string(column));
    auto r = static_cast<std::size_t>(row);
    auto c = static_cast<std::uint32_t>(column);
    std::uint32_t cells = ref(r).cells;
    m_textBytes += text.size();
    if (c >= cells) {
        for (std::uint32_t gap = cells; gap < c; ++gap)
            appendCell(r, {});
        appendCell(r, text);
    } else {
        m_textBytes -= cell(row, column).size();
        std::vector<std::string> copies;
        for (std::uint32_t i = 0; i < cells; ++i)
            copies.emplace_back(i == c ? text : cell(row, static_cast<int>(i)));
        std::vector<std::string_view> views(copies.begin(), copies.end());
        writeRow(r, views);
    }
    touch();
}

std::string_view ListStore::cell(int row, int column) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowCount || column < 0)
        return {};
    const RowRef &r = ref(static_cast<std::size_t>(row));
    if (static_cast<std::uint32_t>(column) >= r.cells)
        return {};
    const char *p = m_blocks[r.block].bytes.get() + r.offset;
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
    return static_cast<int>(ref(static_cast<std::size_t>(row)).cells);
}

void ListStore::clearRows()
{
    m_chunks.clear();
    m_blocks.clear();
    m_rowCount = 0;
    m_tailRow = SIZE_MAX;
    m_textBytes = 0;
    g_inUse -= m_charged;
    m_charged = 0;
    m_selectedRow = -1;
    touch();
}

void ListStore::setSelectedRow(int row)
{
    // A selection is no content change: the view follows it without a reset.
    m_selectedRow = (row >= 0 && static_cast<std::size_t>(row) < m_rowCount) ? row : -1;
}

std::size_t ListStore::heldBytes() const
{
    std::size_t bytes = m_chunks.size() * kRowsPerChunk * sizeof(RowRef);
    for (const Block &b : m_blocks)
        bytes += b.size;
    return bytes;
}
