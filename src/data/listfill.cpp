#include "data/listfill.h"

#include "data/sqldb.h"
#include "platform/control.h"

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
    while (!query.EOF_()) {
        const int row = list.LVITEMADD(query.FIELDS(0).asText());
        for (int i = 1; i < fields; ++i)
            list.LVSETITEMTEXT(row, i, query.FIELDS(i).asText());
        query.NEXT();
    }
}
