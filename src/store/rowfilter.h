// Finding rows by their text: a row matches when the text of one of its
// cells, by the value-to-text rule (a NULL's is empty), contains the typed
// text, letters in either case.
//
// Case: both texts are compared after Unicode's full case folding, one code
// point at a time, with no context and no normalization: "MÜLLER" finds
// "müller", "STRASSE" finds "Straße" (ß and ẞ fold to "ss"), Σ, σ and the
// final ς all fold to σ. The one exception is the capital I with a dot (İ),
// which folds to a plain "i" (the default puts a combining dot after the
// i, and "istanbul" would not find "İstanbul"); the dotless ı stays itself.
// Bytes that are not valid UTF-8 (a blob's, a broken text's) are compared
// as they are, a NUL like any other byte.
#pragma once

#include "store/celltext.h"
#include "store/liststore.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class RowFilter {
public:
    explicit RowFilter(std::string_view typed); // the typed text, folded once
    bool isEmpty() const { return m_needle.empty(); } // an empty text shows every row
    bool matchesRow(const ListStore &store, int row) const; // some cell's text contains it, in either case
    // The same for a row's cells as kept (those past the list's columns are
    // not shown, and left out by the caller).
    bool matchesCells(std::span<const CellValue> cells) const;
    bool matchesText(std::string_view text) const; // one cell's text
    // A row as it lies in the store, its first `columns` cells.
    bool matchesPacked(const ListStore::PackedRow &row, std::size_t columns) const;
    const std::string &folded() const { return m_needle; }

private:
    bool matchesValue(const CellValue &value) const;
    bool findAscii(const char *text, std::size_t size) const; // in text folded by ASCII rules alone
    bool findFolded(const char *text, std::size_t size) const; // in text folded in full

    std::string m_needle;               // folded
    std::vector<unsigned char> m_caseBit; // per needle byte: 0x20 for an ASCII letter, else 0
    bool m_isAscii = true;              // the folded text is ASCII
    bool m_mayBeInteger = false;        // it can occur in an integer's text
    bool m_mayBeReal = false;           // or in a real's
};

// Full case folding of text, into out (which it replaces).
void foldCase(std::string_view text, std::string &out);

// The rows of candidates (store rows, in the order shown) that match, in the same order;
// std::nullopt once cancel is set. May use several threads. Reads the store only.
std::optional<std::vector<std::uint32_t>> filterRows(const ListStore &store, std::span<const std::uint32_t> candidates,
                                                     const RowFilter &filter, const std::atomic<bool> &cancel);
// The same over every row of the store in the order they came in.
std::optional<std::vector<std::uint32_t>> filterRows(const ListStore &store, const RowFilter &filter,
                                                     const std::atomic<bool> &cancel);
