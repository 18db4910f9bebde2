// A list's rows as text for other programs: tab-separated text for the
// clipboard, RFC 4180 CSV for a file. Each cell is the text the list shows
// (NULL is empty); the formats are what spreadsheets read.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

class ListStore;

enum class RowTextFormat {
    Tabbed, // tab between cells, LF after each row; a cell with a tab, a line break or a quote in quotes
    Csv,    // comma between cells, CR LF after each record; a cell with a comma, a quote, CR or LF in quotes
};

// One cell, in double quotes with its quotes doubled where the format needs it.
void appendField(std::string &out, std::string_view cell, RowTextFormat format);

// One row: its cells with the format's separator, then its line end.
void appendRecord(std::string &out, std::span<const std::string_view> cells, RowTextFormat format);

// The header line of the columns' texts, then the rows the list shows, in
// the order shown (sorted, filtered, or as they came in),
// handed to write in pieces of about pieceBytes, never the whole text at once.
// write gives false to stop; so does writeRows then.
bool writeRows(const ListStore &store, RowTextFormat format, const std::function<bool(std::string_view)> &write,
               std::size_t pieceBytes = std::size_t(1) << 20);
