#include "data/listfill.h"

#include "data/sqldb.h"
#include "platform/control.h"
#include "platform/liststore.h"

#include <string_view>
#include <vector>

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
    // Each record goes in as one row in one piece: the same cells that
    // LVITEMADD of field 0 and LVSETITEMTEXT of each further field would
    // store, without a call and a look-up per cell. A field's text stays
    // valid until the next NEXT, so all of a record's texts can be held.
    ListStore &store = list.store();
    std::vector<std::string_view> cells(static_cast<std::size_t>(fields));
    try {
        while (!query.EOF_()) {
            for (int i = 0; i < fields; ++i)
                cells[static_cast<std::size_t>(i)] = query.FIELDS(i).asText();
            store.addRow(cells);
            query.NEXT();
        }
    } catch (const ListStoreFull &) {
        // The budget is shared by every list: rows kept here would leave the
        // next action no room at all.
        list.CLEAR();
        throw;
    }
}
