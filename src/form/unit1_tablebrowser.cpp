// The table browser: "List" (records), "Field(s)" (columns), "SQL" (the
// stored CREATE text) of the object selected in LISTTBL, and "Apply".
//
// These handlers catch nothing: a failing step ends the handler with what it
// had done so far, and the platform shows the error's own text.
#include "form/unit1_p.h"

#include "data/globals.h"
#include "data/listfill.h"
#include "data/sqlquote.h"
#include "platform/textcodec.h"

#include <string>

std::string objectKind(std::string_view typeText)
{
    return trimControl(asciiLower(typeText));
}

void TFORM1::BUTTON7CLICK(TOBJ *)
{
    BusyCursor busy(FORM);
    const int row = selectedRowOrAsk(*LISTTBL);
    if (row < 0)
        return;
    const std::string name = LISTTBL->LVGETITEMTEXT(row, 0);
    const std::string kind = objectKind(LISTTBL->LVGETITEMTEXT(row, 1));
    if (kind == "table") {
        reopen("SELECT * FROM " + quoteIdentifier(name));
        fillListFromQuery(*LISTBROW, *QUERY, 50);
    } else if (kind == "view") {
        reopen("SELECT tbl_name, type, sql FROM sqlite_master WHERE tbl_name = ?1", &name);
        // The view's own query follows the first " AS " of its definition. A
        // definition without it in exactly that form, or a view of the
        // temporary schema (no row here), is shown through its name instead.
        const std::string definition = QUERY->FIELDS(2).ASSTRING();
        const auto as = definition.find(" AS ");
        const std::string statement =
            as == std::string::npos ? "SELECT * FROM " + quoteIdentifier(name) : definition.substr(as + 4);
        reopen(statement);
        fillListFromQuery(*LISTBROW, *QUERY, 50);
    }
    // Any other type queries nothing and leaves LISTBROW as it was; the
    // viewer still comes up, showing what it held.
    PNLBROW->BRINGTOFRONT();
}

void TFORM1::BUTTON8CLICK(TOBJ *)
{
    BusyCursor busy(FORM);
    const int row = selectedRowOrAsk(*LISTTBL);
    if (row < 0)
        return;
    reopen("PRAGMA table_info(" + quoteIdentifier(LISTTBL->LVGETITEMTEXT(row, 0)) + ")");
    fillListFromQuery(*LISTDETIL, *QUERY, 50);
    LISTDETIL->BRINGTOFRONT();
}

void TFORM1::BUTTON9CLICK(TOBJ *)
{
    BusyCursor busy(FORM);
    const int row = selectedRowOrAsk(*LISTTBL);
    if (row < 0)
        return;
    const std::string name = LISTTBL->LVGETITEMTEXT(row, 0);
    reopen("SELECT * FROM sqlite_master WHERE tbl_name = ?1", &name);
    // An object of the temporary schema has its row in sqlite_temp_master.
    if (QUERY->RECORDCOUNT() == 0)
        reopen("SELECT * FROM sqlite_temp_master WHERE tbl_name = ?1", &name);
    SQLTEXT->SETCAPTION(QUERY->RECORDCOUNT() == 0 ? std::string() : QUERY->FIELDS(4).ASSTRING());
    SQLTEXT->BRINGTOFRONT();
}

// "Apply": the open database's list, counts and status read again; the
// selected object stays selected while it is still listed.
void TFORM1::BUTTON6CLICK(TOBJ *)
{
    if (!CONNECT || !QUERY)
        return;
    BusyCursor busy(FORM);
    const int row = selectedRow(*LISTTBL);
    const std::string name = row >= 0 ? LISTTBL->LVGETITEMTEXT(row, 0) : std::string();
    OPENTABLE();
    if (row < 0)
        return;
    for (int r = 0; r < LISTTBL->LVCOUNT(); ++r)
        if (LISTTBL->LVGETITEMTEXT(r, 0) == name) {
            LISTTBL->LVSETITEMSTATE(r, LVIS_SELECTED, LVIS_SELECTED);
            break;
        }
}
