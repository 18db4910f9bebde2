#include "data/listfill.h"

#include "data/sqldb.h"
#include "platform/control.h"
#include "platform/liststore.h"

void fillListFromQuery(TControl &list, TSQLQuery &query, int columnWidth)
{
    list.CLEAR();
    for (int i = list.LVCOLCOUNT() - 1; i >= 0; --i)
        list.LVCOLDELETE(i);
    const int fields = query.FIELDCOUNT();
    for (int i = 0; i < fields; ++i)
        list.LVCOLADD(query.FIELDS(i).FieldName, TTextAlign::taLeft, columnWidth);
    // Each record goes in as one row in one piece: the cells that LVITEMADD
    // of field 0 and LVSETITEMTEXT of each further field would store.
    try {
        query.readAll(list.rows());
    } catch (const ListStoreFull &) {
        // The budget is shared by every list: rows kept here would leave the
        // next action no room at all.
        list.CLEAR();
        throw;
    }
}
