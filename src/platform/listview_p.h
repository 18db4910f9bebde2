// The line of a list view that tells how many rows it holds and how long
// the action that filled it took: the first, greyed line of its menu, and
// its accessible description for screen readers.
#pragma once

#include <cstdint>
#include <string>

class TControl;

// "3,503 rows · 76 ms", "1 row · < 1 ms"; only the rows when ms is -1 (the
// time is not known: the rows came from no measured fill).
std::string rowsAndTimeText(std::int64_t rows, std::int64_t ms);

// That line for a list view as it is now.
std::string listSummaryText(const TControl &list);
