// Type-ahead in a list: a key typed into it selects the next row whose cell,
// in the current cell's column, starts with the text typed so far, letter
// case aside. The rows are read in the store, as the values SQLite gave, and
// never through the model: a search over ten million rows makes no text
// object, and one too long for the window's thread runs as long work.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

class ListStore;

// The typed text and the test of one cell's text against it: the answer of
// QString::startsWith(text, Qt::CaseInsensitive) for the cell's text as the
// list shows it, found without making that text.
class TypedPrefix {
public:
    explicit TypedPrefix(std::u16string_view typed);
    // utf8: a cell's text by the value-to-text rule (any bytes: a blob's are
    // shown as Qt decodes them).
    bool isPrefixOf(std::string_view utf8) const;

private:
    // Each UTF-16 unit of the text as Qt compares it without case: folded,
    // and a low surrogate as the folded character of its pair.
    std::vector<char32_t> m_units;
};

// The first row whose cell in column starts with prefix, looked for among
// the rows shown at the places [0, rows), in the order shown, from place
// `from` down to the last, then from the top:
// -1 when none does, or when Esc stopped the search. A search of more rows
// than the window's thread reads in a moment goes on aside, as long work.
int findTypedRow(const ListStore &store, int column, const TypedPrefix &prefix, int from, int rows);

// What a list keeps between the keys typed into it.
class TypeAhead {
public:
    // The row that a key's text selects, or -1 to leave the selection be.
    // current is the current cell's row (-1: none), column its column.
    // Keys that follow one another within the application's keyboard input
    // interval add up to one text.
    int rowFor(const ListStore &store, std::u16string_view keyText, int current, int column, int rows);

private:
    std::u16string m_typed;                        // the text typed so far
    std::chrono::steady_clock::time_point m_lastKey; // when the last key's search ended
    bool m_hasKey = false;                         // a key has been typed at all
};
