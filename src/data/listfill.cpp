#include "data/listfill.h"

#include "data/sqldb.h"
#include "platform/control.h"
#include "platform/liststore.h"

void fillListFromQuery(TControl &list, TSQLQuery &query, int columnWidth)
{
    // The result is read into a store of its own and takes the list's place
    // only once it is whole: while the window is kept answering the list
    // shows what it held, and a statement the user stops leaves it so.
    ListStore fresh;
    const int fields = query.FIELDCOUNT();
    for (int i = 0; i < fields; ++i)
        fresh.addColumn(query.FIELDS(i).FieldName, TTextAlign::taLeft, columnWidth);
    ListStore &shown = list.store();
    // Pages the list already holds spare are filled again before new ones.
    fresh.takeSpares(shown);
    // Each record goes in as one row in one piece: the cells that LVITEMADD
    // of field 0 and LVSETITEMTEXT of each further field would store.
    for (;;) {
        try {
            query.readAll(fresh);
            break;
        } catch (const ListStoreFull &) {
            // The rows the list held may be what leaves no room: they go, and
            // the reading goes on from the record the store refused.
            if (shown.rowCount() > 0) {
                shown.clearRows();
                continue;
            }
            // The budget is shared by every list: rows kept here would leave
            // the next action no room at all.
            fresh.clearRows();
            shown.swapContents(fresh);
            throw;
        } catch (const StoppedByUser &) {
            throw;
        } catch (...) {
            // Another failure while stepping ends the fill with the rows
            // read so far in the list.
            shown.swapContents(fresh);
            throw;
        }
    }
    shown.swapContents(fresh);
}
