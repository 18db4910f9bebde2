#include "data/listfill.h"

#include "data/sqldb.h"
#include "platform/control.h"

#include <string>
#include <vector>

void fillListFromQuery(TControl &list, TSQLQuery &query, int columnWidth, const std::string *table)
{
    std::vector<std::string> headers;
    const int fields = query.FIELDCOUNT();
    for (int i = 0; i < fields; ++i)
        headers.push_back(query.FIELDS(i).FieldName);
    // Each record goes in as one row in one piece: the cells that LVITEMADD
    // of field 0 and LVSETITEMTEXT of each further field would store.
    list.fillRows(headers, columnWidth, [&](RowSink &rows) {
        if (table)
            query.readTable(rows, *table);
        else
            query.readAll(rows);
    });
}
