// What the row filter's files share: the cells of a row that the list shows.
#pragma once

#include "store/celltext.h"

#include <algorithm>
#include <cstddef>
#include <span>

namespace rowfilter_detail {

// The cells a row shows: those past the list's columns are not shown.
inline std::span<const CellValue> shown(std::span<const CellValue> cells, std::size_t columns)
{
    return cells.first(std::min(cells.size(), columns));
}

} // namespace rowfilter_detail
