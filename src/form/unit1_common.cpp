// What the form's handlers share: the busy cursor, the selected-row rule,
// reopening QUERY and emptying a list.
#include "form/unit1_p.h"

#include "data/globals.h"
#include "data/listfill.h"
#include "platform/msgbox.h"

BusyCursor::BusyCursor(TControl *form) : m_form(form) { m_form->SETCURSOR(CURSORLOAD(IDC_APPSTARTING)); }

BusyCursor::~BusyCursor()
{
    restore();
    // The action is over: QUERY may still be open on a result it has not
    // read to its end, which would keep other programs from writing the file
    // until the next action.
    if (QUERY)
        QUERY->releaseLock();
}

void BusyCursor::restore()
{
    if (!m_isBusy)
        return;
    m_isBusy = false;
    m_form->SETCURSOR(CURSORLOAD(IDC_ARROW));
}

int selectedRow(const TControl &list)
{
    const int rows = list.LVCOUNT();
    for (int row = 0; row < rows; ++row)
        if (list.LVGETITEMSTATE(row, 15) & LVIS_SELECTED)
            return row;
    return -1;
}

int selectedRowOrAsk(const TControl &list)
{
    if (list.LVCOUNT() == 0)
        return -1;
    const int row = selectedRow(list);
    if (row < 0)
        MSGBOX(kSelectFirst, MB_OK | MB_ICONINFORMATION);
    return row;
}

void setStatement(std::string statement)
{
    QUERY->CLOSE();
    QUERY->SQL.CLEAR();
    QUERY->SQL.ADD(std::move(statement));
}

void reopen(const std::string &statement, const std::string *param)
{
    setStatement(statement);
    if (param)
        QUERY->PARAMS.ADD(*param);
    QUERY->OPEN();
}

void fillWholeFromQuery(TControl *list, int columnWidth, const std::string *table)
{
    try {
        fillListFromQuery(*list, *QUERY, columnWidth, table);
    } catch (const StoppedByUser &) {
        throw; // the user's stop: the fill left the list as it was
    } catch (...) {
        list->CLEAR();
        throw;
    }
}

void removeColumns(TControl *list)
{
    list->CLEAR();
    for (int i = list->LVCOLCOUNT() - 1; i >= 0; --i)
        list->LVCOLDELETE(i);
}
