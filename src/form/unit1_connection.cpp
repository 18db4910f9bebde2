// "Find": open a database file, show its summary and its list of tables and views.
#include "form/unit1.h"

#include "data/globals.h"
#include "data/listfill.h"
#include "platform/files.h"

#include <memory>
#include <string>

namespace {

// The table list query, as its two lines. Main-schema objects named like
// sqlite_% are SQLite's own and left out; the temporary schema is listed whole.
const char *const kTableListLine1 =
    "SELECT tbl_name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' UNION ALL ";
const char *const kTableListLine2 =
    " SELECT tbl_name, type FROM sqlite_temp_master WHERE type IN ('table','view') ORDER BY 1 ";
const char *const kTableCount = "SELECT count(tbl_name) as jumlah FROM sqlite_master where type='table'";
const char *const kViewCount = "SELECT count(tbl_name) as jumlah FROM sqlite_master where type='view'";

void reopen(const char *line)
{
    QUERY->CLOSE();
    QUERY->SQL.CLEAR();
    QUERY->SQL.ADD(line);
    QUERY->OPEN();
}

} // namespace

// The size figure: whole kilobytes of 1024 bytes, rounded down.
static std::string sizeFigure(const std::string &path) { return std::to_string(FILESIZE(path) / 1024); }

void TFORM1::BUTTON1CLICK(TOBJ *)
{
    BusyCursor busy(FORM);
    if (!ODLG->EXECUTE())
        return;
    const std::string path = ODLG->Filename;
    LBLDBLOC->SETCAPTION(path);
    try {
        // The connection replaced here is closed at once: no lock stays on it.
        replaceConnection(std::make_shared<TSQLite3Connection>());
        SQL3CONN->DatabaseName = path;
        SQL3CONN->SETCONNECTED(true);
        TRANSACTION = std::make_shared<TSQLTransaction>();
        TRANSACTION->SETDATABASE(SQL3CONN);
        QUERY = std::make_shared<TSQLQuery>();
        QUERY->SETDATABASE(SQL3CONN);
        QUERY->SETTRANSACTION(TRANSACTION);
        CONNECT = true;
        LBLDBLOC2->SETCAPTION("Size = " + sizeFigure(path) + " KB");
        OPENTABLE();
    } catch (...) {
        // Whatever failed, the user sees only this.
        CONNECT = false;
        LBLDBLOC->SETCAPTION("Error loading database");
    }
}

void TFORM1::OPENTABLE()
{
    QUERY->CLOSE();
    QUERY->SQL.CLEAR();
    QUERY->SQL.ADD(kTableListLine1);
    QUERY->SQL.ADD(kTableListLine2);
    QUERY->OPEN();
    fillListFromQuery(*LISTTBL, *QUERY, 150);

    reopen(kTableCount);
    LBLDBLOC6->SETCAPTION("Table = " + QUERY->FIELDS(0).ASSTRING());
    reopen(kViewCount);
    LBLDBLOC7->SETCAPTION("View = " + QUERY->FIELDS(0).ASSTRING());
    LBLDBLOC1->SETCAPTION("Status = Connected");
}
