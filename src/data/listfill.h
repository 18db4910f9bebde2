// The query-to-list fill: the one routine that writes an open result into a
// report-mode list view.
#pragma once

#include <string>

class TControl;
class TSQLQuery;

// 1. delete all rows; 2. delete the columns from the last to the first;
// 3. one left-aligned column per field, headed by its name, columnWidth wide;
// 4. one row per record until EOF. The query stays open, at EOF. A failure
// while stepping ends the fill with the rows added so far; a statement the
// user stops leaves the list as it was. The list changes only at the end:
// until then it shows what it held.
// With table, the query is SELECT * FROM that table, which may be read in
// parts (TSQLQuery::readTable).
void fillListFromQuery(TControl &list, TSQLQuery &query, int columnWidth, const std::string *table = nullptr);
