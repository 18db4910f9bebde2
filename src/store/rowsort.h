// Sorting a list's rows by a column, in the order SQLite's ORDER BY gives
// with the BINARY collation: NULL first, then integers and reals by their
// numeric value (an integer and a real compared exactly, as SQLite compares
// them, also past 2^53), then texts by their bytes, then blobs by theirs.
// Descending is the reverse, NULLs last. Rows that tie keep the order they
// had.
#pragma once

#include "store/shownrows.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class ListStore;
struct CellValue;

// SQLite's order of two values: below zero when a comes first.
int compareCellValues(const CellValue &a, const CellValue &b);

// Every row of store in the order of column (ascending or descending),
// ties in their order in `from` (every store row once; empty: the order
// they came in). shouldStop is asked on the calling thread every few
// milliseconds while the threads work; once it gives true, the sort ends
// with std::nullopt. Reads the store only, from up to `threads` threads
// (0: as many as the machine has, at most 8).
std::optional<std::vector<std::uint32_t>> sortRows(const ListStore &store, int column, SortDirection direction,
                                                   std::span<const std::uint32_t> from,
                                                   const std::function<bool()> &shouldStop, unsigned threads = 0);
