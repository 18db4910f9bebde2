// The store's operations: its columns, rows added and cells set, cells
// read, and the whole content cleared or traded with another store.
#include "store/liststore.h"
#include "store/liststore_coding_p.h"
#include "store/liststore_fill.h"
#include "store/liststore_walk_p.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace liststore_detail;

ListStoreFull::ListStoreFull() : std::runtime_error("the result is too large for this machine's memory") {}

ListStore::ListStore() = default;

ListStore::~ListStore() { unchargeAll(); }

void ListStore::markDirty()
{
    m_isDirty = true;
    if (m_onChange)
        m_onChange();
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
    // they hold such a cell. The texts point into the old bytes, which stay
    // where they are while the row is written anew at the arena's end.
    std::vector<CellValue> cells;
    for (std::size_t row = 0; row < m_rowCount; ++row) {
        const int count = cellCount(static_cast<int>(row));
        if (count <= index)
            continue;
        rowCells(row, cells);
        forget(cells[static_cast<std::size_t>(index)]);
        cells.erase(cells.begin() + index);
        writeRow(row, cells, true);
    }
    touch();
}

void ListStore::forget(const CellValue &value)
{
    if (value.kind == CellValue::Kind::Text) {
        m_textBytes -= value.text.size();
    } else {
        --m_numberCells;
        m_numberText.store(SIZE_MAX, std::memory_order_relaxed);
    }
}

// Writes a row's cells anew at the end of the arena; the old bytes stay
// unused until the rows are cleared. The cells may point into the old bytes.
void ListStore::writeRow(std::size_t row, std::span<const CellValue> cells, bool mayPack)
{
    makeDense();
    std::vector<Coded> coded(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        coded[i] = liststore_detail::coded(cells[i]);
    const Shape shape = shapeOf(coded, mayPack);
    Location at{};
    putRow(reserve(rowSize(coded, shape) + kSlack, at), coded, shape);
    m_blocks.back().used -= kSlack;
    setLocation(row, at);
    Chunk &chunk = m_chunks[chunkIndex(row)];
    const std::size_t inChunk = row - chunk.firstRow;
    if (chunk.bare)
        chunk.bare[inChunk / 8] &= static_cast<unsigned char>(~(1u << (inChunk % 8)));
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
    const std::size_t grow = varintSize(rowHead(cells + 1, false, false)) - varintSize(rowHead(cells, false, false));
    if (!r.isPacked && !r.kinds && m_tailRow == row && b.size <= kBlockSize && b.size - b.used >= need + grow) {
        char *first = const_cast<char *>(r.body);
        char *end = b.bytes.get() + b.used;
        if (grow != 0) {
            std::memmove(first + grow, first, static_cast<std::size_t>(end - first));
            end += grow;
        }
        putVarint(start, rowHead(cells + 1, false, false));
        putCell(end, text);
        b.used += need + grow;
        return;
    }
    // Write the row anew at the end of the arena with its new cell. Its old
    // bytes stay where they are, so the cells are copied straight from there.
    // Unpacked, so that the cells that follow go in at its end in place.
    std::vector<CellValue> values;
    rowCells(row, values);
    values.push_back(CellValue::ofText(text));
    writeRow(row, values, false);
}

int ListStore::addRow(std::string_view itemText)
{
    // Unpacked: the handlers that add a row this way set its further cells
    // one by one, which then go in at its end in place.
    m_coded.assign(1, codedText(itemText));
    return appendRow(false);
}

int ListStore::addRow(std::span<const std::string_view> cells)
{
    m_coded.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        m_coded[i] = codedText(cells[i]);
    return appendRow(true);
}

int ListStore::addRow(std::span<const CellValue> cells)
{
    return addRowOf(cells.size(), [cells](std::size_t i) -> const CellValue & { return cells[i]; });
}

int ListStore::appendRow(bool mayPack)
{
    const std::span<const Coded> cells(m_coded);
    const std::size_t row = m_rowCount;
    const Shape shape = shapeOf(cells, mayPack);
    // In a chunk of anchors, a packed row of the shape of the chunk's first
    // row (as many cells, of the same kinds) goes without its count and
    // kinds: a bit of the chunk says so.
    const bool isFirst = startsChunk(row);
    if (isFirst)
        startChunk(row);
    Chunk *home = &m_chunks.back();
    if (isFirst && home->bare) {
        const bool mayBeBare = shape.isPacked && cells.size() <= kMaxBareCells;
        home->bareCells = mayBeBare ? static_cast<std::uint8_t>(cells.size()) : 0;
        home->bareKinds = mayBeBare ? shape.kinds : 0;
    }
    const bool isBare =
        home->bare && shape.isPacked && cells.size() == home->bareCells && shape.kinds == home->bareKinds;
    const std::size_t size =
        rowSize(cells, shape) -
        (isBare ? varintSize(rowHead(cells.size(), true, shape.isTyped)) + (shape.isTyped ? kindBytes(cells.size()) : 0)
                : 0);
    Location at{};
    char *p;
    Block *last = m_blocks.empty() ? nullptr : &m_blocks.back();
    if (last && last->size <= kBlockSize && last->size - last->used >= size + kSlack && !isFirst) {
        // The common case of a fill: room in the last block, a chunk begun.
        at.block = static_cast<std::uint32_t>(m_blocks.size() - 1);
        at.offset = static_cast<std::uint32_t>(last->used);
        p = last->bytes.get() + last->used;
        last->used += size;
    } else {
        p = reserve(size + kSlack, at);
        m_blocks.back().used -= kSlack;
        if (isFirst)
            m_chunks.back().baseBlock = at.block;
    }
    putRow(p, cells, shape, isBare);
    Chunk *chunk = &m_chunks.back();
    const std::size_t inChunk = row - chunk->firstRow;
    if (isBare)
        chunk->bare[inChunk / 8] |= static_cast<unsigned char>(1u << (inChunk % 8));
    if (!chunk->isDense && inChunk % kRowsPerAnchor == 0 && at.block - chunk->baseBlock > kMaxBlockDelta) {
        makeDense(); // an anchor too far from its chunk's base: every row gets its entry
        chunk = &m_chunks.back();
    }
    if (chunk->isDense) {
        if (at.block - chunk->baseBlock <= kMaxBlockDelta) // a new row's entry is no far row yet
            chunk->entries[inChunk] = ((at.block - chunk->baseBlock) << kOffsetBits) | at.offset;
        else
            setLocation(row, at);
    } else if (inChunk % kRowsPerAnchor == 0) {
        chunk->entries[inChunk / kRowsPerAnchor] = ((at.block - chunk->baseBlock) << kOffsetBits) | at.offset;
    }
    return countAppendedRow(shape.text, shape.numbers);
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
        // The texts point into the row's old bytes, which the new row leaves be.
        std::vector<CellValue> values;
        rowCells(r, values);
        forget(values[static_cast<std::size_t>(column)]);
        m_textBytes += text.size();
        values[static_cast<std::size_t>(column)] = CellValue::ofText(text);
        writeRow(r, values, false);
    }
    touch();
}

CellValue ListStore::value(int row, int column) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowCount || column < 0)
        return {};
    const RowView r = rowView(static_cast<std::size_t>(row), rowStart(static_cast<std::size_t>(row)));
    const auto wanted = static_cast<std::size_t>(column);
    if (wanted >= r.cells)
        return {};
    return cellOf(r, wanted);
}

CellText ListStore::cell(int row, int column) const { return CellText(value(row, column)); }

void ListStore::rowCells(std::size_t row, std::vector<CellValue> &out) const
{
    const RowView r = rowView(row, rowStart(row));
    out.reserve(r.cells + 1); // room for the cell a caller may add
    out.resize(r.cells);
    readCells(r, out.data());
}

void ListStore::rowValues(int row, std::vector<CellValue> &out) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowCount) {
        out.clear();
        return;
    }
    rowCells(static_cast<std::size_t>(row), out);
}

void ListStore::forEachRowValues(const std::function<bool(std::span<const CellValue>)> &take) const
{
    forEachRowValues(0, m_rowCount, take);
}

void ListStore::forEachRowValues(std::size_t first, std::size_t end,
                                 const std::function<bool(std::span<const CellValue>)> &take) const
{
    walkRows(first, end, take);
}

std::size_t ListStore::textBytes() const
{
    if (m_numberCells == 0)
        return m_textBytes;
    std::size_t counted = m_numberText.load(std::memory_order_relaxed);
    if (counted == SIZE_MAX) {
        // Each number's text is made once more, only to be counted.
        std::size_t numbers = 0;
        char buf[kNumberTextMax];
        forEachRowValues([&](std::span<const CellValue> values) {
            for (const CellValue &v : values)
                if (v.kind != CellValue::Kind::Text)
                    numbers += cellText(v, buf).size();
            return true;
        });
        m_numberText.store(numbers, std::memory_order_relaxed);
        counted = numbers;
    }
    return m_textBytes + counted;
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
    m_isRegular = true;
    m_tailRow = SIZE_MAX;
    m_textBytes = 0;
    m_numberCells = 0;
    m_numberText.store(SIZE_MAX, std::memory_order_relaxed);
    unchargeAll();
    m_selectedRow = -1;
    touch();
}

void ListStore::swapContents(ListStore &other)
{
    std::swap(m_columns, other.m_columns);
    std::swap(m_chunks, other.m_chunks);
    std::swap(m_farRows, other.m_farRows);
    std::swap(m_rowCount, other.m_rowCount);
    std::swap(m_isDense, other.m_isDense);
    std::swap(m_isRegular, other.m_isRegular);
    std::swap(m_blocks, other.m_blocks);
    std::swap(m_tableBlocks, other.m_tableBlocks);
    std::swap(m_tailRow, other.m_tailRow);
    std::swap(m_textBytes, other.m_textBytes);
    std::swap(m_numberCells, other.m_numberCells);
    const std::size_t numberText = m_numberText.load(std::memory_order_relaxed);
    m_numberText.store(other.m_numberText.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.m_numberText.store(numberText, std::memory_order_relaxed);
    std::swap(m_charged, other.m_charged);
    std::swap(m_selectedRow, other.m_selectedRow);
    touch();
    other.touch();
}

std::vector<std::unique_ptr<RowSink>> ListStore::newParts(std::size_t count)
{
    std::vector<std::unique_ptr<RowSink>> parts;
    std::vector<ListStore *> stores;
    for (std::size_t i = 0; i < count; ++i) {
        auto part = std::make_unique<ListStore>();
        part->m_columns = m_columns;
        stores.push_back(part.get());
        parts.push_back(std::move(part));
    }
    // The pages of the rows a list held before are filled again before new
    // ones, in the parts too: each takes this store's spare blocks as it
    // needs them, so that a part with more rows takes more.
    for (ListStore *part : stores)
        part->m_whole = this;
    return parts;
}

void ListStore::endPart() { trimLastBlocks(); }

void ListStore::appendPart(RowSink &sink)
{
    auto &part = static_cast<ListStore &>(sink);
    if (part.m_rowCount == 0)
        return;
    part.trimLastBlocks();
    const auto blockShift = static_cast<std::uint32_t>(m_blocks.size());
    const std::size_t rowShift = m_rowCount;
    const bool wasEmpty = m_chunks.empty();
    for (Chunk chunk : part.m_chunks) {
        chunk.firstRow += rowShift;
        chunk.baseBlock += blockShift;
        m_chunks.push_back(chunk);
    }
    for (const auto &[row, at] : part.m_farRows)
        m_farRows[row + rowShift] = Location{at.block + blockShift, at.offset};
    for (auto [mine, theirs] : {std::pair{&m_blocks, &part.m_blocks}, {&m_tableBlocks, &part.m_tableBlocks}}) {
        mine->insert(mine->end(), std::make_move_iterator(theirs->begin()), std::make_move_iterator(theirs->end()));
        theirs->clear();
    }
    // Chunks stay where the part's rows began; later ones are found by
    // looking them up unless the rows before filled their chunks exactly.
    m_isRegular = wasEmpty ? part.m_isRegular : (m_isRegular && part.m_isRegular && rowShift % kRowsPerChunk == 0);
    m_isDense = wasEmpty ? part.m_isDense : (m_isDense && part.m_isDense);
    m_tailRow = part.m_tailRow == SIZE_MAX ? SIZE_MAX : part.m_tailRow + rowShift;
    m_rowCount += part.m_rowCount;
    m_textBytes += part.m_textBytes;
    m_numberCells += part.m_numberCells;
    m_numberText.store(SIZE_MAX, std::memory_order_relaxed);
    m_charged += part.m_charged;
    part.m_charged = 0;
    part.m_chunks.clear();
    part.m_farRows.clear();
    part.m_rowCount = 0;
    part.m_textBytes = 0;
    part.m_numberCells = 0;
    part.m_numberText.store(SIZE_MAX, std::memory_order_relaxed);
    part.m_tailRow = SIZE_MAX;
    part.m_isDense = false;
    part.m_isRegular = true;
    touch();
}

void ListStore::setSelectedRow(int row)
{
    // A selection is no content change: the view follows it without a reset.
    m_selectedRow = (row >= 0 && static_cast<std::size_t>(row) < m_rowCount) ? row : -1;
}
