// Finding rows by the text they show: the folding of case inside and
// outside ASCII, bytes that are not UTF-8, numbers by their text, and the
// filter over a whole list on several threads against a plain search.
#include "store/liststore.h"
#include "store/rowfilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

std::vector<std::uint32_t> all(const ListStore &s, const RowFilter &f)
{
    const std::atomic<bool> cancel{false};
    return filterRows(s, f, cancel).value();
}

// One cell a case, in a list of its own: the filter over the list, a row
// read alone and the cell's text all say the same.
TEST(RowFilter, CellTexts)
{
    struct Case {
        const char *name;
        std::string cell;
        std::string typed;
        bool found;
    };
    const Case cases[] = {
        {"ascii either case", "Hello World", "o wOR", true},
        {"umlaut, capitals typed", "Herr müller", "MÜLLER", true},
        {"umlaut, small typed", "HERR MÜLLER", "müller", true},
        {"sharp s as ss", "Straße", "STRASSE", true},
        {"ss typed as sharp s", "STRASSE", "straße", true},
        {"capital sharp s", "GROẞ", "groß", true},
        {"capital I with dot", "İSTANBUL", "istanbul", true},
        {"dotless i is not i", "ılık", "ilik", false},
        {"final sigma", "ΟΔΟΣ", "οδος", true},
        {"sigma against final sigma", "σοφός", "ΣΟΦΌΣ", true},
        {"cyrillic", "Привет, мир", "ПРИВЕТ", true},
        {"kelvin sign as k", "300 \u212A", "300 k", true},
        {"long s as s", "\u017Fun", "SUN", true},
        {"ligature fi", "\uFB01le", "FILE", true},
        {"accent is not folded away", "café", "cafe", false},
        {"only spaces", "a b", " ", true},
        {"only spaces, none there", "ab", " ", false},
        {"two spaces", "a b c", "  ", false},
        {"NUL inside", "ab\0cd"s, "B\0C"s, true},
        {"NUL alone", "ab\0cd"s, "\0"s, true},
        {"NUL not there", "abcd", "\0"s, false},
        {"invalid byte", "x\xFFy", "X\xFFY", true},
        {"invalid lead before ASCII", "\xC3(", "(", true},
        {"cut sequence at the end", "ABC\xE2\x84", "abc\xE2\x84", true},
        {"invalid byte does not fold", "\xC3", "\xC3\xA4", false},
        {"longer than the cell", "short", "shorter", false},
        {"umlaut longer than the cell", "Ä", "ää", false},
        {"long cell", std::string(200, 'x') + "Needle" + std::string(200, 'y'), "nEEDLE", true},
        {"long cell across its pieces", std::string(65533, 'x') + "NEEDLE", "needle", true},
        {"long cell, none", std::string(100000, 'a'), std::string(300, 'a') + "b", false},
        {"long non-ascii cell", std::string(70000, 'x') + "ÆØÅ", "æøå", true},
    };
    for (const Case &c : cases) {
        ListStore s;
        s.addColumn("a", TTextAlign::taLeft, 40);
        s.addRow(std::span<const CellValue>({CellValue::ofText(c.cell)}));
        const RowFilter f(c.typed);
        EXPECT_EQ(f.matchesText(c.cell), c.found) << c.name;
        EXPECT_EQ(f.matchesRow(s, 0), c.found) << c.name;
        EXPECT_EQ(all(s, f).size(), c.found ? 1u : 0u) << c.name;
    }
}

// Folding what is folded changes nothing, for every code point: a typed
// text folds to what the cells' texts fold to, whichever case it is in.
TEST(RowFilter, FoldingIsSettledForEveryCodePoint)
{
    std::string text, once, twice;
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        text.clear();
        if (cp < 0x80) {
            text += static_cast<char>(cp);
        } else if (cp < 0x800) {
            text += static_cast<char>(0xC0 | (cp >> 6));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            text += static_cast<char>(0xE0 | (cp >> 12));
            text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (cp >> 18));
            text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        }
        foldCase(text, once);
        foldCase(once, twice);
        ASSERT_EQ(once, twice) << "U+" << std::hex << static_cast<unsigned>(cp);
        ASSERT_LE(once.size(), 3 * text.size()) << "U+" << std::hex << static_cast<unsigned>(cp);
    }
}

// A number is found by the text the list shows for it.
TEST(RowFilter, NumbersByTheirText)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        CellValue value;
        std::string typed;
        bool found;
    };
    const Case cases[] = {
        {CellValue::ofReal(0.5), "0.5", true},
        {CellValue::ofReal(0.5), ".5", true},
        {CellValue::ofReal(0.5), "0.50", false},
        {CellValue::ofReal(1e20), "1e+20", true},
        {CellValue::ofReal(1e20), "E+2", true},
        {CellValue::ofReal(1e20), "100000", false},
        {CellValue::ofReal(100.0), "100", true},
        {CellValue::ofReal(100.0), "100.0", false},
        {CellValue::ofReal(-0.0), "-0", true},
        {CellValue::ofReal(2.5e-7), "e-07", true},
        {CellValue::ofReal(std::numeric_limits<double>::denorm_min()), "4.94065645841247e-324", true},
        {CellValue::ofReal(inf), "INF", true},
        {CellValue::ofReal(-inf), "-inf", true},
        {CellValue::ofReal(inf), "-inf", false},
        {CellValue::ofInteger(-5), "-5", true},
        {CellValue::ofInteger(3120), "12", true},
        {CellValue::ofInteger(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808", true},
        {CellValue::ofInteger(5), "e", false},
        {CellValue::ofInteger(0), "0", true},
        {CellValue::ofInteger(7), "", true},
    };
    for (const Case &c : cases) {
        ListStore s;
        s.addColumn("n", TTextAlign::taRight, 40);
        s.addRow(std::span<const CellValue>({c.value}));
        EXPECT_EQ(RowFilter(c.typed).matchesRow(s, 0), c.found) << s.cell(0, 0) << " / " << c.typed;
        EXPECT_EQ(all(s, RowFilter(c.typed)).size(), c.found ? 1u : 0u) << s.cell(0, 0) << " / " << c.typed;
    }
}

// What a list shows decides: a NULL's text is empty, a cell past the
// columns is not shown, an empty text shows every row, an empty list none.
TEST(RowFilter, RowsOfAList)
{
    ListStore empty;
    empty.addColumn("a", TTextAlign::taLeft, 40);
    EXPECT_TRUE(all(empty, RowFilter("x")).empty());
    EXPECT_TRUE(all(empty, RowFilter("")).empty());

    ListStore s;
    s.addColumn("a", TTextAlign::taLeft, 40);
    s.addColumn("b", TTextAlign::taLeft, 40);
    s.addRow("one");          // a row with its second cell never set
    s.addRow("two");
    s.setCell(1, 1, "hidden?"); // shown: the second column
    s.setCell(1, 2, "past");    // not shown: no third column
    s.addRow(std::span<const CellValue>({CellValue::ofText({}), CellValue::ofInteger(42)}));
    EXPECT_EQ(all(s, RowFilter("")), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(all(s, RowFilter("O")), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(all(s, RowFilter("hidden")), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(all(s, RowFilter("past")).empty());
    EXPECT_EQ(all(s, RowFilter("4")), (std::vector<std::uint32_t>{2}));
    EXPECT_FALSE(RowFilter("past").matchesRow(s, 1));
}

// A list of many slices, with texts in and outside ASCII, numbers and
// NULLs, filtered in full and over a given order of its rows: the rows
// that match, in that order, are those a plain search of each folded cell
// text finds.
TEST(RowFilter, ManyRowsAgainstAPlainSearch)
{
    const char *names[] = {"Anna", "MÜLLER", "straße", "Ørsted", "Smith", "smíth", "ΟΔΟΣ", "x\xFF", "K\u212A"};
    ListStore s;
    for (const char *h : {"id", "name", "price", "note"})
        s.addColumn(h, TTextAlign::taLeft, 40);
    const int count = 70000; // five slices, the last a part one
    std::vector<std::string> notes(count);
    for (int i = 0; i < count; ++i) {
        notes[static_cast<std::size_t>(i)] = std::string(names[i % 9]) + names[(i / 9) % 9] + std::to_string(i % 101);
        const CellValue cells[] = {CellValue::ofInteger(i * 7 - 1000), CellValue::ofText(names[i % 7]),
                                   CellValue::ofReal(i / 8.0),
                                   i % 13 == 0 ? CellValue::ofText({}) : CellValue::ofText(notes[static_cast<std::size_t>(i)])};
        s.addRow(std::span<const CellValue>(cells));
    }
    s.setCell(40000, 3, "written anew elsewhere ANNA");

    std::vector<std::uint32_t> order; // every third row, from the last back
    for (int i = count - 1; i >= 0; i -= 3)
        order.push_back(static_cast<std::uint32_t>(i));
    std::vector<std::uint32_t> ascending; // runs of rows that follow one another, and gaps
    for (int i = 0; i < count; ++i)
        if (i % 1000 < 600)
            ascending.push_back(static_cast<std::uint32_t>(i));

    for (const std::string typed : {"anna", "MÜLL", "STRASSE", "ørsted", "-9", "7.5", "125", "e", "odos", "ΟΔΟΣ",
                                    "x\xFF", "kk", "1e", "nothing at all", "5k"}) {
        const RowFilter f(typed);
        std::string needle, text;
        foldCase(typed, needle);
        auto plain = [&](std::uint32_t row) {
            for (int c = 0; c < 4; ++c) {
                const CellText shownText = s.cell(static_cast<int>(row), c);
                foldCase(shownText, text);
                if (text.find(needle) != std::string::npos)
                    return true;
            }
            return false;
        };
        const std::atomic<bool> cancel{false};
        for (const std::vector<std::uint32_t> *rows : {&order, &ascending}) {
            std::vector<std::uint32_t> expected;
            for (std::uint32_t row : *rows)
                if (plain(row))
                    expected.push_back(row);
            EXPECT_EQ(filterRows(s, *rows, f, cancel).value(), expected) << typed;
        }
        std::vector<std::uint32_t> expected;
        for (std::uint32_t row = 0; row < static_cast<std::uint32_t>(count); ++row)
            if (plain(row))
                expected.push_back(row);
        EXPECT_EQ(all(s, f), expected) << typed;
    }
}

TEST(RowFilter, StopsWhenCancelled)
{
    ListStore s;
    s.addColumn("a", TTextAlign::taLeft, 40);
    for (int i = 0; i < 1000; ++i)
        s.addRow("row " + std::to_string(i));
    const std::vector<std::uint32_t> rows{3, 2, 1};
    const std::atomic<bool> cancel{true};
    for (const char *typed : {"row", ""}) {
        EXPECT_FALSE(filterRows(s, RowFilter(typed), cancel).has_value()) << typed;
        EXPECT_FALSE(filterRows(s, rows, RowFilter(typed), cancel).has_value()) << typed;
    }
}

// A search text of 100,000 characters is found in the cell that holds it
// and nowhere else, from ASCII and from letters that fold.
TEST(RowFilter, VeryLongSearchText)
{
    std::string typed;
    for (int i = 0; i < 100000; ++i)
        typed.push_back(static_cast<char>('A' + i % 26));
    std::string small = typed;
    for (char &ch : small)
        ch = static_cast<char>(ch | 0x20);
    ListStore s;
    s.addColumn("a", TTextAlign::taLeft, 40);
    s.addRow("abc");
    s.addRow("..." + small + "...");
    s.addRow(small.substr(1));
    EXPECT_EQ(all(s, RowFilter(typed)), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(all(s, RowFilter("Ü" + typed)), (std::vector<std::uint32_t>{}));
}

// The filter's threads read the store while the window's thread reads it
// too, to paint and to count its text: no read may write the store (the
// ThreadSanitizer build sees one that does).
TEST(RowFilter, ReadsBesideOtherReads)
{
    ListStore s;
    s.addColumn("n", TTextAlign::taRight, 40);
    s.addColumn("x", TTextAlign::taRight, 40);
    for (int i = 0; i < 40000; ++i) {
        const CellValue cells[] = {CellValue::ofInteger(i), CellValue::ofReal(i / 4.0)};
        s.addRow(std::span<const CellValue>(cells));
    }
    const std::vector<std::uint32_t> expected = all(s, RowFilter("25"));
    const std::atomic<bool> cancel{false};
    std::size_t textThere = 0;
    std::thread other([&] {
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(filterRows(s, RowFilter("25"), cancel).value(), expected);
        textThere = s.textBytes();
    });
    std::size_t textHere = s.textBytes();
    for (int r = 0; r < 40000; r += 7)
        EXPECT_EQ(s.cell(r, 0).str(), std::to_string(r));
    other.join();
    EXPECT_EQ(textHere, textThere);
}

} // namespace
