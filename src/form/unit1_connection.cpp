// "Find": open a database file, show its summary and its list of tables and views.
#include "form/unit1_p.h"

#include "data/globals.h"
#include "data/listfill.h"
#include "files/files.h"
#include "platform/recentfiles.h"

#include <memory>
#include <string>

// The size figure: whole kilobytes of 1024 bytes, rounded down.
static std::string sizeFigure(const std::string &path) { return std::to_string(FILESIZE(path) / 1024); }

void TFORM1::BUTTON1CLICK(TOBJ *)
{
    BusyCursor busy(FORM);
    ODLG->RecentFiles = recentFiles();
    if (!ODLG->EXECUTE())
        return;
    openDatabaseFile(ODLG->Filename);
}

// The caller holds the busy cursor: "Find" from before its dialog.
void TFORM1::openDatabaseFile(const std::string &path)
{
    // The dialog keeps the name, so the next "Find" starts where this file is,
    // whichever way it came.
    ODLG->Filename = path;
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
        // Only a file that opened as a database, its schema read, is offered
        // again: not a file that SQLite refused, nor one whose open the user
        // stopped.
        addRecentFile(path);
    } catch (const EStatementStopped &) {
        // The user's own choice: the box says so, in place of the failure's
        // own text. The open has failed all the same, and the panel says so
        // as for any failure, behind the box.
        CONNECT = false;
        LBLDBLOC->SETCAPTION("Error loading database");
        reportStopped(false);
    } catch (...) {
        // Whatever failed, the user sees only this.
        CONNECT = false;
        LBLDBLOC->SETCAPTION("Error loading database");
    }
}

void TFORM1::openGivenFile(const std::string &path)
{
    BusyCursor busy(FORM);
    // The file came from outside the window: show where its summary is.
    PNLCONN->BRINGTOFRONT();
    // The dialog lets only an existing file be chosen. A name mistyped on the
    // command line must not become a new, empty database that SQLite makes.
    if (!fileExists(path)) {
        CONNECT = false;
        LBLDBLOC->SETCAPTION("Error loading database");
        return;
    }
    openDatabaseFile(path);
}

void TFORM1::OPENTABLE()
{
    const ReadingOnly reading(SQL3CONN.get());
    QUERY->CLOSE();
    QUERY->SQL.CLEAR();
    QUERY->SQL.ADD(kTableListLines[0]);
    QUERY->SQL.ADD(kTableListLines[1]);
    QUERY->OPEN();
    fillListFromQuery(*LISTTBL, *QUERY, 150);

    reopen(kTableCountSql);
    LBLDBLOC6->SETCAPTION("Table = " + QUERY->FIELDS(0).ASSTRING());
    reopen(kViewCountSql);
    LBLDBLOC7->SETCAPTION("View = " + QUERY->FIELDS(0).ASSTRING());
    LBLDBLOC1->SETCAPTION("Status = Connected");
}
