// What the read of a table in parts (tableread.cpp) takes from tableranges.cpp:
// the looks at the user's connection, and the rowid ranges a table is cut into.
#pragma once

#include "data/sqldb.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <vector>

namespace tableranges {

// The first row of a query on the user's connection, each column as text
// (NULL as nullopt); empty when it fails or gives no row. A stop the user
// asked for throws.
std::vector<std::optional<std::string>> firstRow(sqlite3 *db, TSQLite3Connection::Running *running,
                                                 const std::string &sql, const std::string *param = nullptr);

// The root page of the object if it is an ordinary table with a tree of its
// own, which the readers may begin to read; 0 otherwise.
std::int64_t rootOfTable(sqlite3 *db, TSQLite3Connection::Running *running, const std::string &table);

// Whether the user's connection reads the table as the readers would.
bool readsLikeAReader(sqlite3 *db, TSQLite3Connection::Running *running, const std::string &table);

// Whether a value read as text is a whole 64-bit integer, and which.
bool isInteger(const std::optional<std::string> &text, std::int64_t &value);

struct Range {
    std::int64_t first;
    std::int64_t last;
};

// Rowids that cut the table whose tree begins at rootPage into about
// `count` ranges of as many rows each, read from the interior pages of its
// b-tree.
std::vector<std::int64_t> keysOfTheTree(sqlite3 *db, std::int64_t rootPage, std::size_t count);

// The tree's keys in order, each once.
void sortKeys(std::vector<std::int64_t> &keys);

// The rowids from lo to hi in about count ranges, cut at the tree's keys
// where it has enough of them, by width otherwise.
std::vector<Range> rangesOf(std::int64_t lo, std::int64_t hi, std::vector<std::int64_t> keys, int count);
// The same from keys already in order, each once (sortKeys), not copied.
std::vector<Range> rangesOfSorted(std::int64_t lo, std::int64_t hi, std::span<const std::int64_t> sorted, int count);

} // namespace tableranges
