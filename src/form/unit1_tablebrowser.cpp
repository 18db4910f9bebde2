// The table browser: "List" (records), "Field(s)" (columns), "SQL" (the
// stored CREATE text) of the object selected in LISTTBL, and "Apply".
//
// These handlers catch nothing: a failing step ends the handler with what it
// had done so far, and the platform shows the error's own text. (The one
// catch, in "List" of a view, only tries the view's name before the failure
// goes on.)
#include "form/unit1_p.h"

#include "data/globals.h"
#include "data/sqlquote.h"
#include "data/sqltext.h"
#include "files/textcodec.h"

#include <exception>
#include <string>

std::string objectKind(std::string_view typeText)
{
    return trimControl(asciiLower(typeText));
}

namespace {

// "List" of a view: the query of its stored definition, the text after its
// AS, opened on QUERY. The AS is the one that follows the view's name and
// column list: a name or a comment holding " AS SELECT * FROM secrets" must
// not put another table's rows under the view's name. That text is the
// file's, not the user's, so it runs only when SQLite shows it is one query
// that only reads; anything else, and a definition of another shape, shows
// the view through its name, which gives the same rows and runs nothing else.
// So does a view with a column list: its query alone would head the columns
// with its own names, where the view (and the sqlite3 shell's SELECT * of
// it) has those of the list.
void openView(const std::string &name, const std::string &definition)
{
    const std::string byName = "SELECT * FROM " + quoteIdentifier(name);
    const std::optional<ViewText> view = viewText(definition);
    if (!view || view->hasColumnList) {
        reopen(byName);
        return;
    }
    const std::string statement(view->query);
    setStatement(statement);
    try {
        if (QUERY->openQueryOnly())
            return;
    } catch (const ESQLCompileError &) {
        // SQLite cannot compile the text. The view itself is broken (its
        // table dropped): then its name fails too, and the user sees why its
        // own text fails, left in QUERY. Should the name work, it lists.
        const std::exception_ptr failure = std::current_exception();
        try {
            reopen(byName);
            return;
        } catch (const ESQLDatabaseError &) {
        }
        setStatement(statement);
        std::rethrow_exception(failure);
    }
    reopen(byName);
}

} // namespace

void TFORM1::BUTTON7CLICK(TOBJ *)
{
    BusyCursor busy(FORM);
    const int row = selectedRowOrAsk(*LISTTBL);
    if (row < 0)
        return;
    const ReadingOnly reading(SQL3CONN.get());
    const std::string name = LISTTBL->LVGETITEMTEXT(row, 0);
    const std::string kind = objectKind(LISTTBL->LVGETITEMTEXT(row, 1));
    if (kind == "table") {
        reopen("SELECT * FROM " + quoteIdentifier(name));
        fillWholeFromQuery(LISTBROW, 50, &name);
    } else if (kind == "view") {
        reopen("SELECT tbl_name, type, sql FROM sqlite_master WHERE tbl_name = ?1", &name);
        // A view of the temporary schema has no row here: its definition
        // reads as empty text and it is shown through its name.
        openView(name, QUERY->FIELDS(2).ASSTRING());
        fillWholeFromQuery(LISTBROW, 50);
    }
    // Any other type queries nothing and leaves LISTBROW as it was; the
    // viewer still comes up, showing what it held.
    busy.restore();
    PNLBROW->BRINGTOFRONT();
}

void TFORM1::BUTTON8CLICK(TOBJ *)
{
    BusyCursor busy(FORM);
    const int row = selectedRowOrAsk(*LISTTBL);
    if (row < 0)
        return;
    const ReadingOnly reading(SQL3CONN.get());
    reopen("PRAGMA table_info(" + quoteIdentifier(LISTTBL->LVGETITEMTEXT(row, 0)) + ")");
    fillWholeFromQuery(LISTDETIL, 50);
    LISTDETIL->BRINGTOFRONT();
}

void TFORM1::BUTTON9CLICK(TOBJ *)
{
    BusyCursor busy(FORM);
    const int row = selectedRowOrAsk(*LISTTBL);
    if (row < 0)
        return;
    const std::string name = LISTTBL->LVGETITEMTEXT(row, 0);
    const ReadingOnly reading(SQL3CONN.get());
    reopen("SELECT * FROM sqlite_master WHERE tbl_name = ?1", &name);
    // An object of the temporary schema has its row in sqlite_temp_master.
    if (QUERY->RECORDCOUNT() == 0)
        reopen("SELECT * FROM sqlite_temp_master WHERE tbl_name = ?1", &name);
    SQLTEXT->SETCAPTION(QUERY->RECORDCOUNT() == 0 ? std::string() : QUERY->FIELDS(4).ASSTRING());
    busy.restore();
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
