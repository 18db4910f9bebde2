// TFORM1: the main form object. It holds one reference for each control and
// each other object of the main window, and its methods are the window's
// event handlers. The main window's auto-free list owns it.
#pragma once

#include "platform/control.h"
#include "platform/filedialog.h"
#include "platform/menu.h"
#include "platform/tobj.h"

#include <string>

// Item numbers of the main menu.
inline constexpr int N1 = 0; // "Tools"
inline constexpr int N2 = 1; // "Connection"
inline constexpr int N3 = 2; // "Table Browser"
inline constexpr int N4 = 3; // "SQL Browser"
inline constexpr int N7 = 4; // "Quit"
inline constexpr int N5 = 5; // "About "
inline constexpr int N6 = 6; // "This ..."

class TFORM1 : public TOBJ {
public:
    // Fields, in their declared order.
    TControl *BUTTON1 = nullptr;     // "Find" on the connection panel
    TControl *BUTTON10 = nullptr;    // "Close" on the viewer panel
    TControl *BUTTON2 = nullptr;     // "Run" on the SQL browser panel
    TControl *BUTTON3 = nullptr;     // "Detail" on the SQL browser panel
    TControl *BUTTON4 = nullptr;     // "Save" on the SQL browser panel
    TControl *BUTTON5 = nullptr;     // "Load" on the SQL browser panel
    TControl *BUTTON6 = nullptr;     // "Apply" on the table browser panel
    TControl *BUTTON7 = nullptr;     // "List" on the table browser panel
    TControl *BUTTON8 = nullptr;     // "Field(s)" on the table browser panel
    TControl *BUTTON9 = nullptr;     // "SQL" on the table browser panel
    TControl *FORM = nullptr;        // the main window itself
    TImageList *IMAGELIST1 = nullptr; // owned by the main window; holds no images
    TControl *IMAGESHOW1 = nullptr;  // image view on the About panel
    void *KOLFORM1 = nullptr;        // never set
    void *KOLPROJECT1 = nullptr;     // never set
    TControl *LABEL1 = nullptr;      // "Database Location"
    TControl *LBLDBLOC = nullptr;    // the database file's location
    TControl *LBLDBLOC1 = nullptr;   // the connection status
    TControl *LBLDBLOC10 = nullptr;  // About: website line
    TControl *LBLDBLOC2 = nullptr;   // the database file's size
    TControl *LBLDBLOC3 = nullptr;   // About: program name and build line
    TControl *LBLDBLOC4 = nullptr;   // About: author line
    TControl *LBLDBLOC5 = nullptr;   // About: e-mail line
    TControl *LBLDBLOC6 = nullptr;   // the number of tables
    TControl *LBLDBLOC7 = nullptr;   // the number of views
    TControl *LBLDBLOC8 = nullptr;   // About: "This Software is Freeware"
    TControl *LBLDBLOC9 = nullptr;   // About: "Use at your own risk"
    TControl *LISTDATA = nullptr;    // the SQL browser's query result
    TControl *LISTDETIL = nullptr;   // a table's structure
    TControl *LISTTBL = nullptr;     // the tables and views
    TControl *LISTBROW = nullptr;    // the viewer's list
    TMenu *MAINMENU1 = nullptr;      // the main menu
    TOpenSaveDialog *OCMDDLG = nullptr; // dialog for SQL script files
    TControl *PNLTABLE = nullptr;    // table browser panel
    TControl *PNLBROW = nullptr;     // viewer panel
    TControl *SQLCMD = nullptr;      // SQL text to run
    TOpenSaveDialog *ODLG = nullptr; // dialog for database files
    TControl *PNLCONN = nullptr;     // connection panel
    TControl *PNLME = nullptr;       // About panel
    TControl *PNLBROWSER = nullptr;  // SQL browser panel
    TControl *SQLTEXT = nullptr;     // a table's schema text

    // Navigation.
    void KOLFORM1SHOW(TOBJ *sender);
    void N2MENU(TMenu *sender, int item); // "Connection"
    void N3MENU(TMenu *sender, int item); // "Table Browser"
    void N4MENU(TMenu *sender, int item); // "SQL Browser"
    void N5MENU(TMenu *sender, int item); // "About "
    void N6MENU(TMenu *sender, int item); // "This ..."
    void N7MENU(TMenu *sender, int item); // "Quit"
    void BUTTON10CLICK(TOBJ *sender); // "Close" on the viewer
    void LISTTBLCLICK(TOBJ *sender);
    void PNLCONNCLICK(TOBJ *sender);

    // Connection.
    void BUTTON1CLICK(TOBJ *sender); // "Find"
    void OPENTABLE();
    // What "Find" does once a file is chosen, under the caller's busy cursor:
    // the summary or "Error loading database".
    void openDatabaseFile(const std::string &path);
    // A file named on the command line or dropped onto the window: opened as
    // "Find" would, with the connection panel in front.
    void openGivenFile(const std::string &path);
    // At the start: where the old content of a file is, kept by a save that
    // an earlier run did not live to end, each told once.
    void tellKeptOldContents();

    // Table browser.
    void BUTTON7CLICK(TOBJ *sender); // "List"
    void BUTTON8CLICK(TOBJ *sender); // "Field(s)"
    void BUTTON9CLICK(TOBJ *sender); // "SQL"
    void BUTTON6CLICK(TOBJ *sender); // "Apply"

    // SQL browser.
    void BUTTON2CLICK(TOBJ *sender); // "Run"
    void BUTTON3CLICK(TOBJ *sender); // "Detail"
    void LISTDATAMOUSEDBLCLK(TControl *sender, const TMouseEventData &mouse); // a double tap: "Detail"
    void BUTTON4CLICK(TOBJ *sender); // "Save"
    void BUTTON5CLICK(TOBJ *sender); // "Load"
};

// The one main form object; empty until NEWFORM1 fills it.
extern TFORM1 *FORM1;

// Builds the form object into result, the main window with its menu, dialogs,
// panels and controls, and binds every handler. The window exists, hidden.
void NEWFORM1(TFORM1 *&result, TControl *APARENT);

// What "Find" reads for the summary: the table list as its two lines (joined
// with a line break), then the table and view counts. Main-schema objects
// named like sqlite_% are SQLite's own and left out; the temporary schema is
// listed whole.
inline constexpr const char *kTableListLines[2] = {
    "SELECT tbl_name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' UNION ALL ",
    " SELECT tbl_name, type FROM sqlite_temp_master WHERE type IN ('table','view') ORDER BY 1 "};
inline constexpr const char *kTableCountSql = "SELECT count(tbl_name) as jumlah FROM sqlite_master where type='table'";
inline constexpr const char *kViewCountSql = "SELECT count(tbl_name) as jumlah FROM sqlite_master where type='view'";

// Rules of the handlers, open to tests.
int selectedRow(const TControl &list);              // the first row from the top whose state is selected, or -1
std::string objectKind(std::string_view typeText); // the type text normalised: "table", "view", ...
bool isQueryText(const std::string &input);         // "Run" lists records of this text
std::string scriptText(std::string bytes);          // a script file's bytes as the box's text
