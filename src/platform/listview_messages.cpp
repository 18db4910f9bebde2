// A list view's messages: its fill, the line of its rows and their time,
// its store, and the report-mode operations on its columns and rows.
#include "platform/control_p.h"

#include "platform/findstrip_p.h"
#include "platform/listview_p.h"
#include "store/counttext.h"
#include "store/liststore.h"
#include "platform/runloop.h"
#include "work/longwork.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

void TControl::fillRows(std::span<const std::string> headers, int columnWidth,
                        const std::function<void(RowSink &)> &read)
{
    // A new fill shows its rows as they come: no filter reads the old ones.
    closeFindStrip(this);
    ListStore fresh;
    for (const std::string &header : headers)
        fresh.addColumn(header, TTextAlign::taLeft, columnWidth);
    ListStore &shown = store();
    // Pages the list already holds spare are filled again before new ones.
    fresh.takeSpares(shown);
    for (;;) {
        try {
            read(fresh);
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
            m_impl->model->setFillMilliseconds(-1);
            throw;
        } catch (const StoppedByUser &) {
            throw;
        } catch (...) {
            shown.swapContents(fresh);
            m_impl->model->setFillMilliseconds(-1);
            throw;
        }
    }
    shown.swapContents(fresh);
    // The rows shown before leave their blocks for the next fill.
    fresh.clearRows();
    shown.takeSpares(fresh);
    markFilled();
}

void TControl::markFilled()
{
    requireKind(TControlKind::ListView, "list view");
    m_impl->model->setFillMilliseconds(actionMilliseconds());
}

std::string rowsAndTimeText(std::int64_t rows, std::int64_t ms)
{
    std::string text = withThousands(rows) + (rows == 1 ? " row" : " rows");
    if (ms == 0)
        text += " \u00B7 < 1 ms";
    else if (ms > 0)
        text += " \u00B7 " + withThousands(ms) + " ms";
    return text;
}

std::string listSummaryText(const TControl &list)
{
    return rowsAndTimeText(list.store().rowCount(), list.impl()->model->fillMilliseconds());
}

ListStore &TControl::store()
{
    requireKind(TControlKind::ListView, "list view");
    return *m_impl->store;
}
const ListStore &TControl::store() const
{
    requireKind(TControlKind::ListView, "list view");
    return *m_impl->store;
}

namespace {

// A list's row by its place among the rows shown. A place out of range
// stays as it is while every row is shown in the order it came, for the
// store to refuse; else it is no row.
int storeRowAt(const ListStore &s, int place)
{
    if (s.shown().isPlain())
        return place;
    return place >= 0 && place < s.shownCount() ? s.shownRow(place) : -1;
}

} // namespace

int TControl::LVCOLCOUNT() const { return store().columnCount(); }
void TControl::LVCOLADD(std::string_view text, TTextAlign align, int width)
{
    closeFindStrip(this);
    store().addColumn(text, align, width);
}
void TControl::LVCOLDELETE(int index)
{
    closeFindStrip(this);
    store().deleteColumn(index);
}
std::string TControl::GETLVCOLTEXT(int index) const
{
    if (index < 0 || index >= store().columnCount())
        return {};
    return store().column(index).text;
}
TTextAlign TControl::LVCOLALIGN(int index) const { return store().column(index).align; }
int TControl::LVCOLWIDTH(int index) const { return store().column(index).width; }
int TControl::LVCOUNT() const { return store().shownCount(); }
int TControl::LVITEMADD(std::string_view text)
{
    closeFindStrip(this);
    return store().addRow(text);
}
void TControl::LVSETITEMTEXT(int row, int column, std::string_view text)
{
    closeFindStrip(this);
    store().setCell(storeRowAt(store(), row), column, text);
}
std::string TControl::LVGETITEMTEXT(int row, int column) const
{
    return store().cell(storeRowAt(store(), row), column).str();
}

unsigned TControl::LVGETITEMSTATE(int row, unsigned mask) const
{
    unsigned state = 0;
    const ListStore &s = store();
    if (row >= 0 && row < s.shownCount() && s.shownRow(row) == s.selectedRow())
        state |= LVIS_SELECTED | LVIS_FOCUSED;
    return state & mask;
}

void TControl::LVSETITEMSTATE(int row, unsigned state, unsigned mask)
{
    if (!(mask & LVIS_SELECTED))
        return;
    ListStore &s = store();
    row = storeRowAt(s, row);
    if (state & LVIS_SELECTED)
        s.setSelectedRow(row);
    else if (s.selectedRow() == row)
        s.setSelectedRow(-1);
    m_impl->model->showSelection();
}

TListViewStyle TControl::LVSTYLE() const { return m_impl->lvStyle; }
unsigned TControl::LVOPTIONS() const { return m_impl->lvOptions; }
