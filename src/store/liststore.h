// ListStore: the rows and columns of a report-mode list view, kept compact so
// that a million-row result costs no more than its text.
//
// A cell keeps its value as SQLite gave it: a text or blob as its bytes,
// NULL as no bytes, an integer in the fewest bytes that hold it, a real in
// its top bytes down to the last that is not zero. Its text is made by the
// value-to-text rule only when it is asked for.
//
// Cells live in a byte arena of blocks that never move: a row is one run
// inside one block. It starts with a varint of its number of cells times
// four, plus one when the row is packed, plus two when it holds a number:
// then a byte for each four cells gives their kinds (text, integer, real)
// in two bits each. A packed row has a byte with the lengths of two cells
// (each below 16) and the cells' bytes follow one after another; otherwise
// each cell is a varint of its length followed by its bytes. A chunk of rows keeps the
// count and kinds of its first row, and a packed row of the same shape goes
// without them. A chunked table says where rows start: while rows lie in
// the arena one after another, as a fill writes them, one 4-byte entry per
// 16 rows, the rows between found by stepping over the ones before; once a
// row has been written anew elsewhere, one entry per row. There is no heap
// object per cell or per row, and growing never copies what is stored.
#pragma once

#include "store/rowsink.h"
#include "store/shownrows.h"
#include "store/textalign.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace liststore_detail {
struct Coded;
}

// Raised when storing more would pass the memory budget of the lists.
class ListStoreFull : public std::runtime_error {
public:
    ListStoreFull();
};

class alignas(64) ListStore : public RowSink {
public:
    struct Column {
        std::string text; // header text
        TTextAlign align = TTextAlign::taLeft;
        int width = 50;   // pixels
    };

    ListStore();
    ~ListStore() override;
    ListStore(const ListStore &) = delete;
    ListStore &operator=(const ListStore &) = delete;

    // Columns.
    int columnCount() const { return static_cast<int>(m_columns.size()); }
    const Column &column(int index) const { return m_columns.at(static_cast<std::size_t>(index)); }
    void addColumn(std::string_view text, TTextAlign align, int width);
    void deleteColumn(int index); // also removes that cell from every row

    // Rows.
    int rowCount() const { return static_cast<int>(m_rowCount); }
    int addRow(std::string_view itemText); // gives the new row's index
    // A whole row in one piece: what addRow(cells[0]) followed by setCell of
    // each further cell in column order stores, for a fraction of the work.
    int addRow(std::span<const std::string_view> cells);
    // A record's values in one piece, each kept as it is.
    int addRow(std::span<const CellValue> cells) override;
    // The same record, each value coded into the row as valueAt(i) gives it
    // (a CellValue, or a reference to one), with no row of values gathered
    // first: for a fill that reads values one by one where they lie
    // (liststore_fill.h). valueAt may be asked for a cell more than once,
    // and must give the same value each time.
    template <typename ValueAt>
    int addRowOf(std::size_t cells, ValueAt &&valueAt);
    void setCell(int row, int column, std::string_view text);
    // The cell's text; one that was never set is empty. A text cell's points
    // at the store's bytes, valid until the next change of the store.
    CellText cell(int row, int column) const override;
    CellValue value(int row, int column) const; // the cell as kept
    int cellCount(int row) const; // cells stored for the row (trailing unset ones excluded)
    // Every row in order, its cells as kept (fewer than the columns where a
    // row's last cells were never set) handed to take, which gives false to
    // stop. Walks the arena once, where cell() finds each row again.
    void forEachRowValues(const std::function<bool(std::span<const CellValue>)> &take) const;
    // The same for the rows from first to before end, found once then walked.
    void forEachRowValues(std::size_t first, std::size_t end,
                          const std::function<bool(std::span<const CellValue>)> &take) const;
    // One row's cells as kept (cellCount of them), into out; a text points at
    // the store's bytes. Like every read above, it changes nothing in the
    // store: rows may be read from several threads at once while no thread
    // changes the store.
    void rowValues(int row, std::vector<CellValue> &out) const;
    // forEachRowValues without a call through std::function for each row,
    // for the store's own walks over every row (liststore_walk_p.h).
    template <typename Take>
    void walkRows(std::size_t first, std::size_t end, Take &&take) const;
    // A row of at most 16 cells that each keep below 16 bytes, as it lies in
    // the arena: cell c's kind is bits 2c and 2c+1 of kinds (0 text, 1
    // integer, 2 real), its length bits 4c to 4c+3 of lengths (none set past
    // the row's cells), its bytes after those of the cells before it.
    struct PackedRow {
        std::size_t cells;
        std::uint64_t kinds;
        std::uint64_t lengths;
        const char *bytes;
    };
    // walkRows handing such rows (most rows of a fill) to packed as they
    // lie, without making their values; the others to take as values.
    template <typename TakePacked, typename Take>
    void walkRows(std::size_t first, std::size_t end, TakePacked &&packed, Take &&take) const;
    void clearRows();
    // Columns, rows and selection trade places with other's, whose view (if
    // any) is told as after any change. A list filled aside this way shows
    // its old content until the new one is whole.
    void swapContents(ListStore &other);
    // Stores for rows filled apart from this one (each on a thread of its
    // own), with this store's columns, each taking this store's spare
    // blocks as it fills (this store is not changed meanwhile); endPart
    // gives back what a part's last blocks do not use; appendPart then puts
    // a part's rows after this store's, in place: its blocks become this
    // store's, and no row is copied. The part is left empty.
    std::vector<std::unique_ptr<RowSink>> newParts(std::size_t count) override;
    void endPart() override;
    void appendPart(RowSink &part) override;
    // The blocks other keeps for the rows that follow become this store's.
    void takeSpares(ListStore &other);

    // The rows as the list shows them: sorted, filtered, or as they came in.
    // Any change of the rows or columns shows them as they came in again.
    // A place is a row's index among the shown ones.
    const ShownRows &shown() const { return m_shown; }
    ShownRows &shown()
    {
        if (m_shown.isPlain() && m_shown.storeRows() != m_rowCount)
            m_shown.reset(m_rowCount);
        return m_shown;
    }
    int shownCount() const { return m_shown.isPlain() ? rowCount() : static_cast<int>(m_shown.count()); }
    int shownRow(int place) const { return m_shown.isPlain() ? place : static_cast<int>(m_shown.storeRow(static_cast<std::size_t>(place))); }
    // Where a store row is shown; -1 when the filter hides it or there is none.
    int placeOf(int row) const
    {
        if (row < 0)
            return -1;
        const auto place = m_shown.isPlain() ? std::optional<std::size_t>(static_cast<std::size_t>(row))
                                             : m_shown.placeOf(static_cast<std::size_t>(row));
        return place && *place < static_cast<std::size_t>(shownCount()) ? static_cast<int>(*place) : -1;
    }

    // At most one row is selected (a store row, wherever it is shown); -1 is none.
    int selectedRow() const { return m_selectedRow; }
    void setSelectedRow(int row);

    // Memory: what the store holds now, and the bytes of its cells' texts.
    // The numbers' texts are counted when first asked for after a change.
    std::size_t heldBytes() const;     // as the budget counts it: whole blocks
    std::size_t residentBytes() const; // of that, what is in memory: a block's tail handed back is not
    std::size_t textBytes() const;
    // No less than textBytes, known without making a number's text.
    std::size_t textBytesAtMost() const { return m_textBytes + m_numberCells * kNumberTextMost; }

    // The budget is shared by every store of the process; 0 means unlimited.
    static void setBudget(std::size_t bytes);
    static std::size_t budget();
    static std::size_t bytesInUse(); // by all stores together

    // Called on the first change after markShown(): the view is told once.
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }
    // The view has caught up. Hands back to the system what the rows do not
    // use: the last block's untouched pages, and of the blocks that cleared
    // rows left behind which the new rows did not take, all but as many as
    // the rows hold. Those are kept for the next fill, which then writes
    // into pages the process has, until releaseSpares.
    void markShown();
    void releaseSpares();
    bool isDirty() const { return m_isDirty; }
    std::size_t spareBytes() const; // blocks kept from cleared rows

private:
    struct Location {
        std::uint32_t block;  // index into m_blocks
        std::uint32_t offset; // start of the row inside the block
    };
    // A block's bytes: from new[], or mapped whole in huge pages.
    struct BlockFree {
        BlockFree() noexcept : mappedSize(0) {}
        explicit BlockFree(std::size_t size) noexcept : mappedSize(size) {}
        std::size_t mappedSize; // 0: from new[]
        void operator()(char *bytes) const;
    };
    // A Block, a Chunk and the store itself each on cache lines of their own:
    // the parts of a list fill on threads of their own at once, writing the
    // last block's `used` and reading the last chunk at every row, and their
    // vectors and objects come from the process's one malloc arena, side by
    // side. Two parts whose vectors shared a line read at half their speed.
    struct alignas(64) Block {
        std::unique_ptr<char[], BlockFree> bytes;
        std::size_t size = 0; // capacity
        std::size_t used = 0; // bytes written
        std::size_t trimmedAt = SIZE_MAX; // the pages from here on went back to the system, until written again
    };
    // The row table, kRowsPerChunk rows a chunk. An entry is a row's block,
    // counted from the chunk's base block, above the offset's 21 bits. A
    // chunk of anchors has an entry for every kRowsPerAnchor-th row only; a
    // dense one for every row. The entries live in blocks of their own
    // (m_tableBlocks), like the texts.
    struct alignas(64) Chunk {
        std::size_t firstRow = 0;      // the chunk's rows follow from here; all but a part's last chunk hold kRowsPerChunk
        std::uint32_t baseBlock = 0;
        bool isDense = false;
        std::uint8_t bareCells = 0;    // the cells of a bare row: a packed one stored without its count
        std::uint64_t bareKinds = 0;   // and their kinds, two bits each
        std::uint32_t *entries = nullptr;
        unsigned char *bare = nullptr; // a chunk of anchors: a bit a row, set for a bare row
    };
    static constexpr std::size_t kRowsPerChunk = 4096;
    static constexpr std::size_t kRowsPerAnchor = 16;
    static constexpr std::size_t kChunkBytes = kRowsPerChunk * sizeof(std::uint32_t);          // dense: 16 KiB
    static constexpr std::size_t kAnchorChunkBytes = kChunkBytes / kRowsPerAnchor;             // anchors: 1 KiB
    static constexpr std::size_t kBareBitsBytes = kRowsPerChunk / 8;                           // and 512 bytes of bits
    static constexpr int kOffsetBits = 21;
    static constexpr std::size_t kBlockSize = std::size_t(1) << kOffsetBits; // an offset fits its bits
    // The first block is small, so that a list of a few rows holds little;
    // the others are huge pages of the kernel (2 MiB), where filling them
    // takes one page fault where 4 KiB pages took 512.
    static constexpr std::size_t kFirstBlockSize = std::size_t(64) << 10;
    // A row rewritten more than 4 GiB of arena past its chunk's base does not
    // fit an entry; it is found in m_farRows instead.
    static constexpr std::uint32_t kMaxBlockDelta = (std::uint32_t(1) << (32 - kOffsetBits)) - 2;
    static constexpr std::uint32_t kFarRow = 0xFFFFFFFF;

    static std::size_t residentOf(const Block &b);
    std::size_t chunkIndex(std::size_t row) const; // the chunk that holds the row
    bool startsChunk(std::size_t row) const;       // the row to be appended begins a new chunk
    Location location(std::size_t row) const;
    Location locationIn(const Chunk &chunk, std::size_t row) const;
    // A row's cells, read in place.
    struct RowView {
        std::size_t cells = 0;
        bool isPacked = false;
        const unsigned char *kinds = nullptr; // two bits a cell; none: all are text
        const char *lengths = nullptr; // packed: the length bytes
        const char *body = nullptr;    // packed: the first cell's bytes; else the first cell's length
    };
    static RowView readRow(const char *start);                   // a row with its count
    static RowView bareRow(const char *start, const Chunk &chunk); // a row of its chunk's shape
    static const char *rowEnd(const RowView &row);
    // All the row's cells, into out (room for row.cells); where its bytes end.
    static const char *readCells(const RowView &row, CellValue *out);
    static CellValue cellOf(const RowView &row, std::size_t column); // column < row.cells
    RowView rowView(std::size_t row, const char *start) const;
    static RowView rowViewIn(const Chunk &chunk, std::size_t row, const char *start);
    Location nextRow(Location at, std::size_t row) const; // `row` is the one at `at`
    Location nextRowIn(const Chunk &chunk, Location at, std::size_t row) const;
    void setLocation(std::size_t row, Location at);
    const char *rowStart(std::size_t row) const;
    char *reserve(std::size_t bytes, Location &at);
    Block newBlock(std::size_t size, std::vector<Block> &spare);
    static void releaseAll(std::vector<Block> &blocks);
    void writeRow(std::size_t row, std::span<const CellValue> cells, bool mayPack);
    void rowCells(std::size_t row, std::vector<CellValue> &out) const; // all its cells, texts in place
    int appendRow(bool mayPack); // the row in m_coded
    // A row written in place in one pass, as its values are read: where it
    // may begin in the last block, none when it goes the general way; then,
    // once its cells are in, the row counted as stored.
    char *fillRoom(std::size_t cells);
    template <typename ValueAt>
    int fillRow(char *start, std::size_t cells, ValueAt &valueAt); // -1: no room for a long cell
    int endFillRow(char *start, const char *end, bool isBare, bool isTyped, std::size_t text, std::size_t numbers);
    void forget(const CellValue &value); // a cell that goes: its bytes leave the count
    std::uint32_t *newChunkEntries(std::size_t bytes);
    void makeDense();
    void appendCell(std::size_t row, std::string_view text);
    void startChunk(std::size_t row);
    // A change of the rows or columns: they show as they came in, and the
    // view is told at the first change. Inline, as every row a fill adds is one.
    void touch()
    {
        m_shown.reset(m_rowCount);
        if (!m_isDirty)
            markDirty();
    }
    // The row just written at the arena's end counted as stored, with its
    // text bytes and number cells: its index. Inline, as touch().
    int countAppendedRow(std::size_t text, std::size_t numbers)
    {
        const std::size_t row = m_rowCount;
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
    void markDirty();
    void charge(std::size_t bytes);
    void unchargeAll(); // the budget takes back all the store holds
    void trimLastBlocks(); // the pages past the last rows go back, as markShown does

    std::vector<Column> m_columns;
    std::vector<Chunk> m_chunks;                     // the row table
    std::unordered_map<std::size_t, Location> m_farRows; // rows whose entry says kFarRow
    std::size_t m_rowCount = 0;
    bool m_isDense = false;                          // every chunk has an entry per row
    bool m_isRegular = true;                         // chunk c begins at row c * kRowsPerChunk (no part appended out of step)
    std::vector<Block> m_blocks;                     // the arena
    std::vector<Block> m_tableBlocks;                // the row table's chunks
    // Blocks of cleared rows, kept for the rows that follow (a fill clears
    // the list first): pages already given to the process are filled again
    // without the kernel handing out and zeroing new ones. markShown hands
    // back what the new rows did not take.
    std::vector<Block> m_spareBlocks;
    std::vector<Block> m_spareTableBlocks;
    // A part's whole list, whose spare blocks the parts take as they fill,
    // each as many as it needs (under one lock of all parts).
    ListStore *m_whole = nullptr;
    std::size_t m_tailRow = SIZE_MAX;                // row whose bytes end the last block, if any
    std::size_t m_textBytes = 0;                     // bytes of the text cells
    std::size_t m_numberCells = 0;                   // cells that keep a number
    // Bytes of their texts; SIZE_MAX: not counted since a change. Atomic, as
    // textBytes is a read of the store that may run beside other reads.
    mutable std::atomic<std::size_t> m_numberText{SIZE_MAX};
    std::vector<liststore_detail::Coded> m_coded;    // the row being written
    // Whether the last row written in one pass had a number, a NULL or a
    // blob: the next one most likely has too, and leaves room for its kinds.
    bool m_isFillTyped = true;
    std::size_t m_charged = 0;                       // bytes counted against the shared budget
    int m_selectedRow = -1;
    ShownRows m_shown;
    bool m_isDirty = false;
    std::function<void()> m_onChange;
};
