// A list's rows as tab-separated text and as CSV: each cell text the list
// can hold, in both formats, and read back into the same cells by a reader
// that follows RFC 4180 (with tab and LF for the tab-separated text).
#include "store/liststore.h"
#include "store/rowtext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads records back as a spreadsheet would: a field in quotes may hold
// anything, a doubled quote stands for one, and only a separator or a line
// end outside quotes ends a field.
Rows readBack(std::string_view text, RowTextFormat format)
{
    const char separator = format == RowTextFormat::Csv ? ',' : '\t';
    const std::string_view lineEnd = format == RowTextFormat::Csv ? "\r\n" : "\n";
    Rows rows;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"' && field.empty()) {
            for (++i;; ++i) {
                if (i >= text.size())
                    throw std::runtime_error("a quoted field without its end");
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field.push_back('"');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(text[i]);
            }
            if (i < text.size() && text[i] != separator && text.substr(i, lineEnd.size()) != lineEnd)
                throw std::runtime_error("text after a closing quote");
            continue;
        }
        if (text[i] == separator) {
            record.push_back(std::move(field));
            field.clear();
            ++i;
        } else if (text.substr(i, lineEnd.size()) == lineEnd) {
            record.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(record));
            record.clear();
            i += lineEnd.size();
        } else {
            field.push_back(text[i++]);
        }
    }
    if (!record.empty() || !field.empty())
        throw std::runtime_error("the last record has no line end");
    return rows;
}

struct CellCase {
    const char *name;
    std::string cell;
    std::string tabbed; // the field in the copy
    std::string csv;    // the field in the file
};

const std::vector<CellCase> &cellCases()
{
    static const std::vector<CellCase> all = {
        {"empty (and NULL)", "", "", ""},
        {"plain", "Lind", "Lind", "Lind"},
        {"a tab", "a\tb", "\"a\tb\"", "a\tb"},
        {"CR", "a\rb", "\"a\rb\"", "\"a\rb\""},
        {"LF", "a\nb", "\"a\nb\"", "\"a\nb\""},
        {"CR LF", "a\r\nb", "\"a\r\nb\"", "\"a\r\nb\""},
        {"a comma", "1,5", "1,5", "\"1,5\""},
        {"quotes", "say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
        {"a lone quote", "\"", "\"\"\"\"", "\"\"\"\""},
        {"blanks around", "  x  ", "  x  ", "  x  "},
        {"a long text", std::string(100000, 'x') + ",", std::string(100000, 'x') + ",",
         "\"" + std::string(100000, 'x') + ",\""},
        {"UTF-8 of every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"invalid bytes as the list keeps them", std::string("\xFF\xC3(\x00z", 5), std::string("\xFF\xC3(\x00z", 5),
         std::string("\xFF\xC3(\x00z", 5)},
    };
    return all;
}

TEST(RowText, EachCellInBothFormatsAndBackAgain)
{
    for (const CellCase &c : cellCases()) {
        SCOPED_TRACE(c.name);
        for (const RowTextFormat format : {RowTextFormat::Tabbed, RowTextFormat::Csv}) {
            const bool isCsv = format == RowTextFormat::Csv;
            std::string field;
            appendField(field, c.cell, format);
            EXPECT_EQ(field, isCsv ? c.csv : c.tabbed);
            // Beside other cells, first, last and alone.
            const std::vector<std::string_view> row = {c.cell, "x", c.cell};
            std::string text;
            appendRecord(text, row, format);
            appendRecord(text, std::vector<std::string_view>{c.cell}, format);
            EXPECT_EQ(readBack(text, format), (Rows{{c.cell, "x", c.cell}, {c.cell}}));
        }
    }
}

// Cells are looked at several bytes at a time: a byte that calls for quotes
// is found at every place in cells of every length around a word's, among
// bytes of every value, and a cell without one is left bare.
TEST(RowText, QuotesFoundAtEveryPlaceOfEveryLength)
{
    for (const RowTextFormat format : {RowTextFormat::Tabbed, RowTextFormat::Csv}) {
        const bool isCsv = format == RowTextFormat::Csv;
        for (std::size_t length = 1; length <= 24; ++length) {
            // Every other byte value, the high ones too, in a cell that
            // needs no quotes.
            std::string bare;
            for (std::size_t i = 0; i < length; ++i) {
                char c = static_cast<char>(0x80 + 13 * i + length);
                if (c == '"' || c == '\r' || c == '\n' || c == (isCsv ? ',' : '\t'))
                    c = 'x';
                bare.push_back(c);
            }
            std::string field;
            appendField(field, bare, format);
            EXPECT_EQ(field, bare) << length;
            for (std::size_t at = 0; at < length; ++at)
                for (const char special : {'"', '\r', '\n', isCsv ? ',' : '\t'}) {
                    std::string cell = bare;
                    cell[at] = special;
                    field.clear();
                    appendField(field, cell, format);
                    ASSERT_EQ(field.front(), '"') << length << " " << at << " " << int(special);
                    EXPECT_EQ(readBack(field + (isCsv ? "\r\n" : "\n"), format), (Rows{{cell}}));
                }
        }
    }
}

TEST(RowText, AListIsItsHeaderThenItsRowsInPiecesOfAnySize)
{
    ListStore store;
    store.addColumn("name", TTextAlign::taLeft, 50);
    store.addColumn("note, \"quoted\"", TTextAlign::taLeft, 50);
    Rows expected = {{"name", "note, \"quoted\""}};
    for (const CellCase &c : cellCases()) {
        const int row = store.addRow(c.name);
        store.setCell(row, 1, c.cell);
        expected.push_back({c.name, c.cell});
    }
    for (const RowTextFormat format : {RowTextFormat::Tabbed, RowTextFormat::Csv}) {
        for (const std::size_t pieceBytes : {std::size_t(1), std::size_t(7), std::size_t(1) << 20}) {
            SCOPED_TRACE(pieceBytes);
            std::string text;
            std::size_t pieces = 0;
            EXPECT_TRUE(writeRows(
                store, format,
                [&](std::string_view piece) {
                    text.append(piece);
                    ++pieces;
                    return true;
                },
                pieceBytes));
            EXPECT_EQ(readBack(text, format), expected);
            if (pieceBytes == 1) {
                EXPECT_EQ(pieces, expected.size() - 1) << "the header goes with the first row";
            }
        }
    }
    // A writer that says stop ends the writing.
    int calls = 0;
    EXPECT_FALSE(writeRows(store, RowTextFormat::Csv, [&](std::string_view) { return ++calls < 2; }, 1));
    EXPECT_EQ(calls, 2);

    // An empty list: the header alone.
    ListStore empty;
    empty.addColumn("only", TTextAlign::taLeft, 50);
    std::string text;
    writeRows(empty, RowTextFormat::Csv, [&](std::string_view piece) {
        text.append(piece);
        return true;
    });
    EXPECT_EQ(text, "only\r\n");
}

} // namespace
