// The row store behind every list view, on its own: cells, columns, and the
// arena's bookkeeping at the sizes where its blocks and chunks turn over.
#include "store/liststore.h"
#include "store/liststore_walk_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<std::string>> rows(const ListStore &s, int columns)
{
    std::vector<std::vector<std::string>> out;
    for (int r = 0; r < s.rowCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < columns; ++c)
            row.emplace_back(s.cell(r, c));
        out.push_back(row);
    }
    return out;
}

// The text the store holds now, counted cell by cell.
std::size_t storedText(const ListStore &s)
{
    std::size_t bytes = 0;
    for (int r = 0; r < s.rowCount(); ++r)
        for (int c = 0; c < s.cellCount(r); ++c)
            bytes += s.cell(r, c).size();
    return bytes;
}

using Rows = std::vector<std::vector<std::string>>;

// The rows as one walk over the store gives them, a cell for each column,
// from row first to before row end.
Rows walked(const ListStore &s, std::size_t first = 0, std::size_t end = SIZE_MAX)
{
    Rows out;
    s.forEachRowValues(first, end, [&](std::span<const CellValue> values) {
        std::vector<std::string> row(static_cast<std::size_t>(s.columnCount()));
        char buf[kNumberTextMax];
        for (std::size_t c = 0; c < values.size() && c < row.size(); ++c)
            row[c] = std::string(cellText(values[c], buf));
        out.push_back(std::move(row));
        return true;
    });
    return out;
}

TEST(ListStore, DeleteColumnWithRowsPresent)
{
    struct Case {
        const char *name;
        int column;
        Rows expected;
    };
    // Row 1 has no cell past the first; row 2 stops short of the last column.
    const Case cases[] = {
        {"first", 0, {{"a1", "a2"}, {"", ""}, {"c1", ""}}},
        {"middle", 1, {{"a0", "a2"}, {"b0", ""}, {"c0", ""}}},
        {"last", 2, {{"a0", "a1"}, {"b0", ""}, {"c0", "c1"}}},
    };
    for (const auto &c : cases) {
        ListStore s;
        for (const char *h : {"h0", "h1", "h2"})
            s.addColumn(h, TTextAlign::taLeft, 40);
        s.addRow("a0");
        s.setCell(0, 1, "a1");
        s.setCell(0, 2, "a2");
        s.addRow("b0");
        s.addRow("c0");
        s.setCell(2, 1, "c1");
        s.deleteColumn(c.column);
        EXPECT_EQ(s.columnCount(), 2) << c.name;
        EXPECT_EQ(rows(s, 2), c.expected) << c.name;
        EXPECT_EQ(s.textBytes(), storedText(s)) << c.name;
    }
    ListStore s;
    s.addColumn("only", TTextAlign::taLeft, 40);
    EXPECT_THROW(s.deleteColumn(1), std::out_of_range);
    EXPECT_THROW(s.deleteColumn(-1), std::out_of_range);
}

TEST(ListStore, EmptyCellsAndCellsLargerThanABlock)
{
    ListStore s;
    s.addColumn("a", TTextAlign::taLeft, 40);
    s.addColumn("b", TTextAlign::taLeft, 40);
    const std::string big(2u << 20, 'x'); // 2 MiB: more than one block
    EXPECT_EQ(s.addRow(""), 0);
    EXPECT_EQ(s.cellCount(0), 1);
    s.setCell(0, 1, "");
    EXPECT_EQ(s.addRow(big), 1);
    s.setCell(1, 1, "after");
    EXPECT_EQ(s.addRow("small"), 2);
    s.setCell(2, 1, big + "!");

    EXPECT_EQ(s.cell(0, 0), "");
    EXPECT_EQ(s.cell(0, 1), "");
    EXPECT_EQ(s.cellCount(0), 2);
    EXPECT_EQ(s.cell(1, 0), big);
    EXPECT_EQ(s.cell(1, 1), "after");
    EXPECT_EQ(s.cell(2, 0), "small");
    EXPECT_EQ(s.cell(2, 1), big + "!");
    EXPECT_EQ(s.textBytes(), storedText(s));
    EXPECT_GE(s.heldBytes(), s.textBytes());

    // Overwriting the big cell with nothing keeps the rest of the row.
    s.setCell(1, 0, "");
    EXPECT_EQ(s.cell(1, 0), "");
    EXPECT_EQ(s.cell(1, 1), "after");
    EXPECT_EQ(s.textBytes(), storedText(s));
}

TEST(ListStore, ManyRowsAcrossChunksAndBlocks)
{
    ListStore s;
    s.addColumn("n", TTextAlign::taRight, 40);
    s.addColumn("text", TTextAlign::taLeft, 80);
    const int count = 3 * 4096 + 17; // several row chunks, a part-filled last one
    const std::string filler(300, 'f'); // and several arena blocks
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(s.addRow(std::to_string(i)), i);
        s.setCell(i, 1, filler + std::to_string(i));
    }
    // Cells set out of order, long after their row was added.
    s.setCell(5, 1, "five");
    s.setCell(4096, 3, "far");

    EXPECT_EQ(s.rowCount(), count);
    for (int i : {0, 4095, 4096, 8191, 8192, count - 1}) {
        EXPECT_EQ(s.cell(i, 0), std::to_string(i)) << i;
        if (i != 4096) {
            EXPECT_EQ(s.cell(i, 1), filler + std::to_string(i)) << i;
        }
    }
    EXPECT_EQ(s.cell(5, 1), "five");
    EXPECT_EQ(s.cell(4096, 2), "");
    EXPECT_EQ(s.cell(4096, 3), "far");
    EXPECT_EQ(s.cellCount(4096), 4);
    EXPECT_EQ(s.textBytes(), storedText(s));
    EXPECT_GE(s.heldBytes(), s.textBytes());
    // No more than the text, its lengths and the row table, plus the slack
    // of one block and the space left by rewritten rows.
    EXPECT_LT(s.heldBytes(), s.textBytes() + std::size_t(count) * 16 + (4u << 20));
}

// Rows of a fill are found by stepping from every 16th: across the ends of
// blocks, past a row larger than a block, over rows of short cells (packed,
// most of them without their count) and rows of long ones or of fewer
// cells; and still after a row is written anew elsewhere, and a column goes.
TEST(ListStore, RowsFoundByStepping)
{
    ListStore s;
    for (const char *h : {"n", "text", "more"})
        s.addColumn(h, TTextAlign::taLeft, 40);
    const int count = 3 * 4096 + 37;
    const std::string huge(3u << 20, 'h'); // more than a block
    auto cellsOf = [](int row) { return row % 11 == 3 ? 2 : 3; };
    auto expected = [&](int row, int column) -> std::string {
        if (column >= cellsOf(row))
            return {};
        if (column == 0)
            return std::to_string(row);
        if (column == 1)
            return row == 5000 ? huge : std::string(static_cast<std::size_t>(row * 7 % 20), 'a' + row % 26);
        return row % 5 == 1 ? std::string(3000, 'z') : std::string("k");
    };
    for (int r = 0; r < count; ++r) {
        const std::string cells[] = {expected(r, 0), expected(r, 1), expected(r, 2)};
        const std::string_view views[] = {cells[0], cells[1], cells[2]};
        ASSERT_EQ(s.addRow(std::span<const std::string_view>(views, static_cast<std::size_t>(cellsOf(r)))), r);
    }
    auto mismatches = [&](int columns, auto &&want) {
        int wrong = 0;
        for (int r = 0; r < count; ++r)
            for (int c = 0; c < columns; ++c)
                wrong += s.cell(r, c) != want(r, c);
        return wrong;
    };
    EXPECT_EQ(mismatches(3, expected), 0);
    EXPECT_EQ(walked(s), rows(s, 3)) << "rows one after another";
    // A walk of a range from any row: at and between the rows of the
    // table, at a chunk's ends, past the huge row, at the last row and past
    // it; to the end, and over the next 20 rows.
    const auto walksFromAnyRow = [&](int columns) {
        const Rows all = rows(s, columns);
        for (int first : {1, 15, 16, 17, 4095, 4096, 4097, 5000, 5001, count - 1, count}) {
            const auto from = static_cast<std::size_t>(first);
            EXPECT_EQ(walked(s, from), Rows(all.begin() + first, all.end())) << "from row " << first;
            const auto end = std::min(from + 20, all.size());
            EXPECT_EQ(walked(s, from, from + 20), Rows(all.begin() + first, all.begin() + static_cast<std::ptrdiff_t>(end)))
                << "20 rows from row " << first;
        }
    };
    walksFromAnyRow(3);
    EXPECT_EQ(s.cellCount(3), 2);
    EXPECT_EQ(s.cellCount(4), 3);
    EXPECT_EQ(s.textBytes(), storedText(s));

    s.setCell(17, 1, "changed");
    s.setCell(count - 1, 3, "new");
    auto changed = [&](int r, int c) {
        if (r == 17 && c == 1)
            return std::string("changed");
        return expected(r, c);
    };
    EXPECT_EQ(mismatches(3, changed), 0);
    EXPECT_EQ(s.cell(count - 1, 3), "new");
    EXPECT_EQ(walked(s), rows(s, 3)) << "a row written anew elsewhere";
    walksFromAnyRow(3);

    s.deleteColumn(0);
    EXPECT_EQ(mismatches(2, [&](int r, int c) { return changed(r, c + 1); }), 0);
    EXPECT_EQ(walked(s), rows(s, 2));
    EXPECT_EQ(s.textBytes(), storedText(s));
}

// What a fill of short values costs beyond its text: a few bytes a row.
TEST(ListStore, ShortRowsHoldLittleMoreThanTheirText)
{
    ListStore s;
    const int count = 100000;
    for (int r = 0; r < count; ++r) {
        const std::string cells[] = {std::to_string(r), "cat", std::to_string(r % 997) + ".25", "abcdefghijklmno"};
        const std::string_view views[] = {cells[0], cells[1], cells[2], cells[3]};
        s.addRow(views);
    }
    s.markShown();
    EXPECT_EQ(s.cell(count - 1, 3), "abcdefghijklmno");
    EXPECT_LT(s.heldBytes(), s.textBytes() + std::size_t(count) * 4 + (3u << 20));
}

TEST(ListStore, ClearRowsKeepsColumnsAndReleasesMemory)
{
    const std::size_t before = ListStore::bytesInUse();
    {
        ListStore s;
        s.addColumn("a", TTextAlign::taCenter, 33);
        for (int i = 0; i < 5000; ++i)
            s.addRow("row");
        s.setSelectedRow(3);
        EXPECT_GT(ListStore::bytesInUse(), before);
        s.clearRows();
        EXPECT_EQ(s.rowCount(), 0);
        EXPECT_EQ(s.selectedRow(), -1);
        EXPECT_EQ(s.heldBytes(), 0u);
        EXPECT_EQ(s.textBytes(), 0u);
        EXPECT_EQ(ListStore::bytesInUse(), before);
        ASSERT_EQ(s.columnCount(), 1);
        EXPECT_EQ(s.column(0).text, "a");
        EXPECT_EQ(s.column(0).align, TTextAlign::taCenter);
        EXPECT_EQ(s.column(0).width, 33);
        EXPECT_EQ(s.addRow("again"), 0);
    }
    EXPECT_EQ(ListStore::bytesInUse(), before);
}

// A fill clears the list first: the rows that follow take the cleared
// rows' blocks again, and once the view has caught up the blocks they did
// not take are gone, whatever size the new content has.
TEST(ListStore, RowsThatReplaceClearedRowsReuseTheirBlocks)
{
    const std::size_t before = ListStore::bytesInUse();
    ListStore s;
    s.addColumn("n", TTextAlign::taLeft, 40);
    s.addColumn("text", TTextAlign::taLeft, 40);
    const std::string filler(250, 'x');
    auto fill = [&](int rows, char mark) {
        for (int i = 0; i < rows; ++i) {
            const std::string number = std::to_string(i);
            const std::string text = filler + mark + number;
            const std::string_view cells[] = {number, text};
            s.addRow(cells);
        }
    };
    auto holds = [&](int rows, char mark) {
        for (int i : {0, rows / 2, rows - 1})
            if (s.cell(i, 0) != std::to_string(i) || s.cell(i, 1) != filler + mark + std::to_string(i))
                return false;
        return s.rowCount() == rows && s.textBytes() == storedText(s);
    };
    const int many = 3 * 4096 + 5; // several blocks of texts and of the row table
    fill(many, 'a');
    s.markShown();
    const std::size_t held = s.heldBytes();
    ASSERT_GT(held, std::size_t(4) << 20);

    struct Case {
        const char *name;
        int rows;           // the rows that replace the cleared ones
        bool isAllReused;   // every block they need was there
    };
    const Case cases[] = {{"as many again", many, true}, {"a few", 3, true}, {"more than before", 2 * many, false}};
    char mark = 'b';
    for (const auto &c : cases) {
        s.clearRows();
        EXPECT_EQ(s.heldBytes(), 0u) << c.name;
        EXPECT_EQ(ListStore::bytesInUse(), before) << c.name;
        const std::size_t spare = s.spareBytes();
        EXPECT_GT(spare, 0u) << c.name;
        fill(c.rows, mark);
        EXPECT_TRUE(holds(c.rows, mark)) << c.name;
        if (c.isAllReused) {
            EXPECT_EQ(s.spareBytes() + s.heldBytes(), spare) << c.name;
        } else {
            EXPECT_EQ(s.spareBytes(), 0u) << c.name;
        }
        s.markShown();
        EXPECT_EQ(s.spareBytes(), 0u) << c.name;
        EXPECT_TRUE(holds(c.rows, mark)) << c.name;
        EXPECT_EQ(ListStore::bytesInUse(), before + s.heldBytes()) << c.name;
        ++mark;
    }
}

TEST(ListStore, SelectionAndChangeNotice)
{
    ListStore s;
    int notices = 0;
    s.setOnChange([&] { ++notices; });
    s.addColumn("a", TTextAlign::taLeft, 10);
    for (int i = 0; i < 100; ++i)
        s.addRow("r");
    EXPECT_EQ(notices, 1); // once until the view has shown the change
    s.markShown();
    s.setCell(0, 0, "x");
    EXPECT_EQ(notices, 2);

    struct Case {
        const char *name;
        int set;
        int selected;
    };
    const Case cases[] = {{"a row", 7, 7}, {"another row replaces it", 2, 2}, {"past the end", 100, -1},
                          {"negative", -5, -1}};
    for (const auto &c : cases) {
        s.setSelectedRow(c.set);
        EXPECT_EQ(s.selectedRow(), c.selected) << c.name;
    }

    // Reading a cell that was never set, or outside the rows, is empty.
    EXPECT_EQ(s.cell(0, 9), "");
    EXPECT_EQ(s.cell(100, 0), "");
    EXPECT_EQ(s.cell(-1, 0), "");
    EXPECT_THROW(s.setCell(100, 0, "x"), std::out_of_range);
    EXPECT_THROW(s.setCell(0, -1, "x"), std::out_of_range);
}

// A row written in one piece holds what the cell-by-cell way gives; rows of
// many cells grow their cell count in place and when moved.
TEST(ListStore, WholeRowsAndWideRows)
{
    ListStore s;
    const std::vector<std::string_view> cells{"a", "", "ccc", std::string_view("d\0d", 3)};
    EXPECT_EQ(s.addRow(cells), 0);
    EXPECT_EQ(s.addRow("a"), 1);
    for (int c = 1; c < 4; ++c)
        s.setCell(1, c, cells[static_cast<std::size_t>(c)]);
    for (int r : {0, 1}) {
        EXPECT_EQ(s.cellCount(r), 4) << r;
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(s.cell(r, c), cells[static_cast<std::size_t>(c)]) << r << "," << c;
    }

    // Row 2 grows at the arena's end past 127 and 16383 cells (the count
    // takes a second, then a third byte); row 3 interrupts it, so its next
    // cell moves it.
    const int wide = 16400;
    s.addRow("w0");
    for (int c = 1; c < wide; ++c) {
        s.setCell(2, c, std::to_string(c));
        if (c == 300)
            s.addRow("after");
    }
    s.setCell(3, 2, "later");
    EXPECT_EQ(s.cellCount(2), wide);
    for (int c : {1, 126, 127, 128, 300, 301, 16383, 16384, wide - 1})
        EXPECT_EQ(s.cell(2, c), std::to_string(c)) << c;
    EXPECT_EQ(s.cell(2, 0), "w0");
    EXPECT_EQ(s.cell(3, 0), "after");
    EXPECT_EQ(s.cell(3, 1), "");
    EXPECT_EQ(s.cell(3, 2), "later");
    EXPECT_EQ(s.textBytes(), storedText(s));
}

} // namespace

// Rows filled apart in parts of any size, joined in order, are the rows a
// store filled alone holds: whether a part ends inside a chunk or exactly at
// its end, whether rows were written anew in a part before the join, and
// for what is done after the join (rows added, cells set, a column deleted).
TEST(ListStore, PartsJoinedInOrderAreTheRowsOfOneFill)
{
    auto rowOf = [](std::size_t r) {
        // Packed and unpacked rows, bare ones, and now and then a long cell.
        // Built by appending: "n" + std::to_string(...) makes GCC 12 warn
        // (-Wrestrict) about the insert at the front that it inlines.
        std::string named(1, 'n');
        named += std::to_string(r % 13);
        return std::vector<std::string>{std::to_string(r), r % 7 == 0 ? std::string(40, 'w') : named,
                                        r % 5000 == 4999 ? std::string(3u << 20, 'h') : std::string(r % 5, 'x')};
    };
    auto fill = [&](ListStore &s, std::size_t from, std::size_t to) {
        for (std::size_t r = from; r < to; ++r) {
            const std::vector<std::string> cells = rowOf(r);
            const std::string_view views[] = {cells[0], cells[1], cells[2]};
            s.addRow(std::span<const std::string_view>(views, 3));
        }
    };
    struct Case {
        const char *name;
        std::vector<std::size_t> ends; // where each part ends
        bool rewriteInPart;            // a cell of the second part set before the join
    };
    const Case cases[] = {
        {"parts that end inside a chunk", {1, 17, 4096 + 5, 9000, 9001, 20000}, false},
        {"parts that fill their chunks exactly", {4096, 3 * 4096, 20000}, false},
        {"an empty part and one of one row", {0, 1, 1, 5000}, false},
        {"a part written anew before the join", {100, 6000, 13000}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListStore whole, joined;
        for (ListStore *s : {&whole, &joined})
            for (const char *h : {"n", "text", "more"})
                s->addColumn(h, TTextAlign::taLeft, 40);
        std::size_t from = 0;
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            std::vector<std::unique_ptr<RowSink>> sinks = joined.newParts(1);
            ASSERT_EQ(sinks.size(), 1u);
            auto &part = static_cast<ListStore &>(*sinks[0]);
            fill(part, from, c.ends[i]);
            fill(whole, from, c.ends[i]);
            if (c.rewriteInPart && i == 1) {
                part.setCell(3, 1, "rewritten in the part");
                whole.setCell(static_cast<int>(from) + 3, 1, "rewritten in the part");
            }
            joined.appendPart(part);
            EXPECT_EQ(part.rowCount(), 0);
            from = c.ends[i];
        }
        ASSERT_EQ(joined.rowCount(), whole.rowCount());
        EXPECT_EQ(rows(joined, 3), rows(whole, 3));
        EXPECT_EQ(walked(joined), rows(whole, 3));
        EXPECT_EQ(joined.textBytes(), whole.textBytes());
        // The joined store goes on as any other.
        for (ListStore *s : {&whole, &joined}) {
            fill(*s, from, from + 50);
            s->setCell(2, 0, "set after");
            s->setCell(s->rowCount() - 1, 3, "beyond");
            s->deleteColumn(1);
        }
        EXPECT_EQ(rows(joined, 3), rows(whole, 3));
        EXPECT_EQ(walked(joined), rows(whole, 2));
        EXPECT_EQ(joined.textBytes(), storedText(joined));
    }
}

namespace {

// A value as a test compares it: its kind, what it is, and its bytes.
std::string described(const CellValue &v)
{
    switch (v.kind) {
    case CellValue::Kind::Integer:
        return "i" + std::to_string(v.integer);
    case CellValue::Kind::Real: {
        std::uint64_t bits;
        std::memcpy(&bits, &v.real, sizeof bits);
        return "r" + std::to_string(bits);
    }
    case CellValue::Kind::Text:
        break;
    }
    return std::string(v.bytes == CellValue::Bytes::Text ? "t" : v.bytes == CellValue::Bytes::Blob ? "b" : "n") +
           std::string(v.text);
}

struct FillCase {
    const char *name;
    std::size_t cells;
    // Row r's value of cell c, made into text (which outlives the row's fill).
    CellValue (*value)(std::size_t r, std::size_t c, std::string &text);
};

std::string lettersOf(std::size_t size, std::size_t seed)
{
    std::string s(size, 'a');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (seed + i * 7) % 26);
    return s;
}

// Rows as a fill adds them, each read back as it went in, across chunks and
// blocks: cells on both sides of 15 bytes in any place of a row (the first,
// the middle, the last, one after another), rows all of text after rows
// with numbers and back, rows of the chunk's first row's shape and rows
// that leave it by one kind, the extremes of numbers, NULLs and blobs with
// NUL bytes, 16 cells and 17, and cells so long that a row finds no room
// left in its block halfway through.
const FillCase kFillCases[] = {
    {"TextsAroundFifteenBytes", 3,
     [](std::size_t r, std::size_t c, std::string &text) {
         text = lettersOf((r * (c + 3) + c) % 19 + (r % 5 == 0 ? 14 : 0), r + c);
         return CellValue::ofText(text);
     }},
    {"LongFirstCellThenTypedAndUntypedRows", 4,
     [](std::size_t r, std::size_t c, std::string &text) {
         if (c == 3 && r % 3 != 1)
             return CellValue::ofInteger(static_cast<std::int64_t>(r) - 5000);
         text = lettersOf(c == 0 ? (r % 4 == 0 ? 16 + r % 40 : 15) : r % 17, r * 3 + c);
         return CellValue::ofText(text);
     }},
    {"ExtremesInSixteenCells", 16,
     [](std::size_t r, std::size_t c, std::string &text) {
         switch ((r + c) % 8) {
         case 0: return CellValue::ofInteger(r % 2 ? INT64_MIN : INT64_MAX);
         case 1: return CellValue::ofInteger(r % 3 == 0 ? 0 : -static_cast<std::int64_t>(r));
         case 2: return CellValue::ofReal(r % 2 ? -0.0 : 5e-324 * static_cast<double>(r));
         case 3: return CellValue::ofNull();
         case 4:
             text.assign(r % 3 == 0 ? 16 : 15, '\0');
             text[text.size() / 2] = static_cast<char>(r);
             return CellValue::ofBlob(text);
         case 5: return CellValue::ofReal(static_cast<double>(r) / 3.0);
         default:
             text = lettersOf(r % 7 == 0 ? 200 : r % 16, r);
             return CellValue::ofText(text);
         }
     }},
    {"SeventeenCells", 17,
     [](std::size_t r, std::size_t c, std::string &text) {
         if (c % 2)
             return CellValue::ofInteger(static_cast<std::int64_t>(r * c));
         text = lettersOf((r + c) % 18, r);
         return CellValue::ofText(text);
     }},
    {"CellsThatFillABlockHalfway", 3,
     [](std::size_t r, std::size_t c, std::string &text) {
         if (c == 1)
             return CellValue::ofInteger(static_cast<std::int64_t>(r));
         text = lettersOf(c == 2 && r % 50 == 7 ? 300'000 + r : (r + c) % 30, r + c);
         return CellValue::ofText(text);
     }},
};

class ListStoreFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(ListStoreFill, EveryCellReadBackAsItWentIn)
{
    const FillCase &f = GetParam();
    constexpr std::size_t kRows = 9000;
    ListStore s;
    std::vector<std::string> texts(f.cells);
    std::vector<CellValue> row(f.cells);
    std::vector<std::vector<std::string>> expected;
    std::size_t textBytes = 0;
    for (std::size_t r = 0; r < kRows; ++r) {
        std::vector<std::string> want(f.cells);
        for (std::size_t c = 0; c < f.cells; ++c) {
            row[c] = f.value(r, c, texts[c]);
            want[c] = described(row[c]);
            char buf[kNumberTextMax];
            textBytes += cellText(row[c], buf).size();
        }
        ASSERT_EQ(s.addRow(row), static_cast<int>(r));
        expected.push_back(std::move(want));
    }
    EXPECT_EQ(s.textBytes(), textBytes);
    // Each row found on its own, and all in one walk, which hands the rows
    // of short cells as they lie packed.
    std::vector<CellValue> cells;
    for (std::size_t r = 0; r < kRows; ++r) {
        s.rowValues(static_cast<int>(r), cells);
        ASSERT_EQ(cells.size(), f.cells) << "row " << r;
        for (std::size_t c = 0; c < f.cells; ++c)
            ASSERT_EQ(described(cells[c]), expected[r][c]) << "row " << r << " cell " << c;
    }
    std::size_t walked = 0, packed = 0, shouldPack = 0;
    for (const auto &want : expected)
        shouldPack += f.cells <= 16 && std::all_of(want.begin(), want.end(), [](const std::string &d) {
                          return d[0] == 'i' || d[0] == 'r' || d.size() <= 16;
                      });
    s.walkRows(
        0, kRows,
        [&](const ListStore::PackedRow &) {
            ++packed;
            ++walked;
            return true;
        },
        [&](std::span<const CellValue> values) {
            for (std::size_t c = 0; c < values.size(); ++c)
                EXPECT_EQ(described(values[c]), expected[walked][c]) << "row " << walked << " cell " << c;
            ++walked;
            return true;
        });
    EXPECT_EQ(walked, kRows);
    EXPECT_EQ(packed, shouldPack);
    std::size_t inWalk = 0;
    s.forEachRowValues([&](std::span<const CellValue> values) {
        for (std::size_t c = 0; c < values.size(); ++c)
            EXPECT_EQ(described(values[c]), expected[inWalk][c]) << "row " << inWalk << " cell " << c;
        ++inWalk;
        return true;
    });
    EXPECT_EQ(inWalk, kRows);
    // The last row takes a cell more in place or anew, as after any fill.
    s.setCell(static_cast<int>(kRows - 1), static_cast<int>(f.cells), "more");
    EXPECT_EQ(s.cell(static_cast<int>(kRows - 1), static_cast<int>(f.cells)), "more");
    s.rowValues(static_cast<int>(kRows - 1), cells);
    for (std::size_t c = 0; c < f.cells; ++c)
        EXPECT_EQ(described(cells[c]), expected[kRows - 1][c]) << "cell " << c;
}

INSTANTIATE_TEST_SUITE_P(Cases, ListStoreFill, ::testing::ValuesIn(kFillCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
