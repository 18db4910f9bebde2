#include "data/listfill.h"

#include "data/sqldb.h"
#include "data/valuetext.h"
#include "platform/control.h"
#include "platform/liststore.h"

#include <string_view>
#include <vector>

namespace {

// The query keeps no copy of a borrowed record: once it has stepped past the
// last one, the list's copy of that record becomes its current record again.
void giveBackLastRow(const ListStore &store, TSQLQuery &query, int lastRow, std::vector<std::string_view> &cells)
{
    if (lastRow < 0)
        return;
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = store.cell(lastRow, static_cast<int>(i));
    query.keepRecord(cells);
}

} // namespace

void fillListFromQuery(TControl &list, TSQLQuery &query, int columnWidth)
{
    list.CLEAR();
    for (int i = list.LVCOLCOUNT() - 1; i >= 0; --i)
        list.LVCOLDELETE(i);
    const int fields = query.FIELDCOUNT();
    for (int i = 0; i < fields; ++i)
        list.LVCOLADD(query.FIELDS(i).FieldName, TTextAlign::taLeft, columnWidth);
    if (fields == 0)
        return;
    // Each record goes in as one row in one piece: the cells that LVITEMADD
    // of field 0 and LVSETITEMTEXT of each further field would store, taken
    // straight from SQLite's row (numbers formatted on the stack), so the
    // only copy of a text is the one into the list.
    ListStore &store = list.store();
    const auto count = static_cast<std::size_t>(fields);
    std::vector<std::string_view> cells(count);
    std::vector<char> numbers(count * kNumberTextMax);
    int lastRow = -1;
    bool isKept = false; // the query holds its current record again
    try {
        while (!query.EOF_()) {
            query.borrowRecord(cells, numbers.data());
            try {
                lastRow = store.addRow(cells);
            } catch (...) {
                query.keepRecord(cells); // not stepped yet: the views still hold
                isKept = true;
                throw;
            }
            query.NEXT();
        }
    } catch (const ListStoreFull &) {
        // The budget is shared by every list: rows kept here would leave the
        // next action no room at all.
        list.CLEAR();
        throw;
    } catch (...) {
        if (!isKept)
            giveBackLastRow(store, query, lastRow, cells);
        throw;
    }
    giveBackLastRow(store, query, lastRow, cells);
}
