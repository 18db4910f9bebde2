// A randomized soak: user actions drawn at random, each followed by the checks
// that must hold whatever came before: the arrow cursor, the panel on top as
// the navigation says, CONNECT only with an open database, a sound file.
// A failing sequence names its seed; VELOTAB_SOAK_SEED=N replays it.
#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"
#include "files/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// Answers the next file dialog and the next question as the soak decides.
class SoakAnswerer : public DialogAnswerer {
public:
    // Installs itself on construction and puts the former answerer back on destruction, so
    // instances must end in the reverse order of their creation.
    SoakAnswerer() : m_previous(dialogAnswerer()) { setDialogAnswerer(this); }
    ~SoakAnswerer() override { setDialogAnswerer(m_previous); }
    std::optional<std::string> file; // chosen in the next file dialog; empty: cancel
    int answer = IDOK;                // to every question
    // Counts message boxes only; file dialogs leave it alone. The test subtracts an earlier value
    // to tell how many boxes one step raised.
    int boxes = 0;                    // message boxes shown so far

    int messageBox(const MessageBoxCall &) override
    {
        ++boxes;
        return answer;
    }
    std::optional<std::string> fileDialog(const FileDialogCall &) override { return file; }

private:
    DialogAnswerer *m_previous;
};

// "ok", "busy" while the program holds the write lock, or what is wrong.
std::string integrity(const std::string &path)
{
    sqlite3 *db = nullptr;
    std::string result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when the open fails, so it must be closed here
        // too; closing a null one does nothing.
        sqlite3_close(db);
        return "cannot open";
    }
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
    // A sound database gives the single row "ok"; a damaged one gives its complaints, which are
    // joined into the result.
    if (rc == SQLITE_OK)
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            result += reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    // rc is the outcome of the prepare or, if that succeeded, of the last step. Either can meet a
    // lock, because preparing already reads the schema. SQLITE_DONE leaves the collected rows as
    // the result.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        result = "busy";
    else if (rc != SQLITE_DONE && rc != SQLITE_OK)
        result = sqlite3_errmsg(db);
    // The statement has to go before the connection, since sqlite3_close refuses while one is
    // pending. The error text was copied into result earlier, as it belongs to the connection.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

// The statements "Run" draws from.
std::string statement(std::mt19937 &rng)
{
    auto pick = [&](const std::vector<std::string> &from) { return from[rng() % from.size()]; };
    // Drawn before the switch, so it uses up one random number even in the cases that ignore it.
    const std::string n = std::to_string(rng() % 50);
    switch (rng() % 12) {
    case 0: return "select " + pick({"*", "a", "a, b", "count(*)", "b || 'x' AS c"}) + " from " + pick({"t", "v", "u", "nosuch"});
    case 1: return "select a, b from t where a > " + n + " order by " + pick({"a", "b DESC"});
    case 2: return "INSERT INTO t(a, b) VALUES (" + n + ", " + pick({"'text'", "NULL", "x'00ff'", "2.5", "'\xC3\xA9t\xC3\xA9'"}) + ")";
    case 3: return "UPDATE t SET b = " + pick({"'changed'", "NULL", "a * 2"}) + " WHERE a = " + n;
    case 4: return "DELETE FROM t WHERE a = " + n;
    // Drawn without regard to the transaction state, so a COMMIT may come with nothing to commit,
    // and a BEGIN may stay open over many steps.
    case 5: return pick({"COMMIT", "ROLLBACK", "BEGIN", "SAVEPOINT s", "RELEASE s"});
    case 6: return pick({"CREATE TABLE IF NOT EXISTS extra(x)", "DROP TABLE IF EXISTS extra", "CREATE VIEW IF NOT EXISTS w AS SELECT a FROM t",
                         "DROP VIEW IF EXISTS w", "CREATE INDEX IF NOT EXISTS t_b ON t(b)"});
    case 7: return pick({"", " ", "\r\n", "garbage here", "select", "select * from", "select 1;select 2", "\r\nselect 1"});
    // The LIMIT, 0 to 2999, is the only thing that ends this recursion; 0 gives an empty result.
    case 8: return "select x from (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c LIMIT " + std::to_string(rng() % 3000) + ") SELECT x FROM c)";
    case 9: return pick({"PRAGMA table_info(t)", "select * from sqlite_master", "WITH q AS (SELECT 1) SELECT * FROM q", "VALUES (1)"});
    case 10: return "INSERT INTO t(a, b) SELECT a + 100, b FROM t LIMIT " + n;
    // Up to 4999 characters in one column, in at most three rows.
    default: return "select a, b, '" + std::string(rng() % 5000, 'w') + "' AS wide from t limit 3";
    }
}

struct Soak {
    // Declared first, so the directory exists before the paths are made from it and is destroyed
    // after them.
    TempDir dir;
    std::string good, garbage, half, empty, missingModule, script;
    std::vector<std::string> databases;

    Soak()
    {
        good = dir.file("good.db");
        // Table t starts with 60 rows, of which the view v shows the 19 with a below 20. The name
        // "u v" holds a space, so it works only when quoted.
        makeDatabase(good, "CREATE TABLE t(a INTEGER, b); CREATE TABLE \"u v\"(x); CREATE TABLE u(c);"
                           "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 60)"
                           "INSERT INTO t SELECT x, 'row ' || x FROM c; CREATE VIEW v AS SELECT a, b FROM t WHERE a < 20;");
        garbage = dir.file("garbage.txt");
        writeFile(garbage, "this is no database\r\nselect 1\r\n");
        half = dir.file("half.db");
        makeDatabase(half, "CREATE TABLE h(a); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 500)"
                           "INSERT INTO h SELECT printf('%0100d', x) FROM c;");
        const std::string bytes = readFile(half);
        // 500 rows of 100 digits make at least 50,000 bytes; keeping the first half leaves a valid
        // header at the start of a file whose later pages are gone.
        writeFile(half, bytes.substr(0, bytes.size() / 2));
        empty = dir.file("empty.db");
        // SQLite takes a file of zero bytes for a valid database without tables.
        writeFile(empty, "");
        missingModule = dir.file("vt.db");
        // The row is written straight into the schema table because CREATE VIRTUAL TABLE itself
        // would fail for an unknown module.
        makeDatabase(missingModule, "CREATE TABLE t(a); PRAGMA writable_schema=ON; INSERT INTO sqlite_master "
                                    "VALUES ('table', 'vt', 'vt', 0, 'CREATE VIRTUAL TABLE vt USING nosuch(a)');");
        // Only the path is set; no file is created here, so Load has to check that it exists.
        script = dir.file("script.sql");
        // The good database is listed three times to be drawn in 3 of 7 picks.
        databases = {good, good, good, garbage, half, empty, missingModule};
    }
};

} // namespace

TEST(Soak, RandomActionsKeepTheProgramSound)
{
    const char *given = std::getenv("VELOTAB_SOAK_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("VELOTAB_SOAK_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);

    // Destruction runs backwards: the session ends first, while the answerer is still installed
    // and the files still exist.
    Soak soak;
    SoakAnswerer dialogs;
    FormSession session;
    TFORM1 *f = session.form();
    // The test's own model of the navigation: each action that should change the panel updates it,
    // and every completed step compares it with the real one.
    TControl *expectedTop = f->PNLME; // the About panel on show
    TControl *beneathViewer = nullptr;
    std::string openPath;              // the database "Find" opened last

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int step = 0; step < 400 && std::chrono::steady_clock::now() < deadline; ++step) {
        TControl *top = session.topPanel();
        std::string action;
        const int boxesBefore = dialogs.boxes;
        // Of ten draws, two go to the menu, one to a list row and seven to a button.
        switch (rng() % 10) {
        case 0: case 1: { // the menu
            static const int items[] = {N2, N3, N4, N5, N6};
            const int item = items[rng() % 5];
            action = "menu " + std::to_string(item);
            f->MAINMENU1->CHOOSE(item);
            // CONNECT is read after the choice. Without a connection N3 and N4 must lead to
            // PNLCONN; N5 must leave the panel as it was.
            if (item == N2 || ((item == N3 || item == N4) && !CONNECT))
                expectedTop = f->PNLCONN;
            else if (item == N3)
                expectedTop = f->PNLTABLE;
            else if (item == N4)
                expectedTop = f->PNLBROWSER;
            else if (item == N6)
                expectedTop = f->PNLME;
            break;
        }
        case 2: { // a tap on a row of the list in front
            TControl *list = top == f->PNLTABLE ? f->LISTTBL : top == f->PNLBROWSER ? f->LISTDATA : nullptr;
            // An empty list would also mean a modulo by zero below. The skipped step still counts
            // towards the 400 but runs no checks.
            if (!list || list->LVCOUNT() == 0)
                continue;
            const int row = static_cast<int>(rng() % static_cast<unsigned>(list->LVCOUNT()));
            action = "select row " + std::to_string(row);
            FormSession::select(list, row);
            break;
        }
        default: // a button of the panel in front
            if (top == f->PNLCONN) {
                if (rng() % 4 == 0) {
                    dialogs.file.reset();
                    action = "Find, cancelled";
                } else {
                    dialogs.file = soak.databases[rng() % soak.databases.size()];
                    action = "Find " + *dialogs.file;
                }
                // expectedTop stays unchanged, so PNLCONN must remain in front whether the file
                // opens, fails or is cancelled.
                FormSession::click(f->BUTTON1);
                if (dialogs.file && CONNECT)
                    openPath = *dialogs.file;
            } else if (top == f->PNLTABLE) {
                TControl *button = std::vector<TControl *>{f->BUTTON7, f->BUTTON8, f->BUTTON9, f->BUTTON6}[rng() % 4];
                action = "table browser " + button->GETCAPTION();
                FormSession::click(button);
                // The viewer is allowed to stay closed, but if it opens, only BUTTON7 may have
                // caused it. The panel left behind is kept for Close.
                if (session.topPanel() == f->PNLBROW) {
                    EXPECT_EQ(button, f->BUTTON7) << action;
                    beneathViewer = top;
                    expectedTop = f->PNLBROW;
                }
            } else if (top == f->PNLBROWSER) {
                switch (rng() % 6) {
                case 0: case 1: case 2:
                    f->SQLCMD->SETCAPTION(statement(rng));
                    action = "Run " + f->SQLCMD->GETCAPTION().substr(0, 80);
                    FormSession::click(f->BUTTON2);
                    break;
                case 3:
                    action = "Detail";
                    FormSession::click(f->BUTTON3);
                    if (session.topPanel() == f->PNLBROW) {
                        beneathViewer = top;
                        expectedTop = f->PNLBROW;
                    }
                    break;
                case 4:
                    dialogs.file = soak.script;
                    dialogs.answer = rng() % 2 ? IDOK : IDCANCEL;
                    action = "Save";
                    FormSession::click(f->BUTTON4);
                    // Back to the default, so that a cancel drawn for Save does not answer
                    // questions in later steps.
                    dialogs.answer = IDOK;
                    break;
                default:
                    dialogs.file = rng() % 3 ? soak.script : soak.garbage;
                    action = "Load " + *dialogs.file;
                    // Until a Save has written the script there is nothing to load; the click is
                    // left out, yet the checks below still run.
                    if (fileExists(*dialogs.file))
                        FormSession::click(f->BUTTON5);
                    break;
                }
            } else if (top == f->PNLBROW) {
                action = "Close";
                FormSession::click(f->BUTTON10);
                // Already set here, because PNLBROW is expected in front only after one of the two
                // branches that record the panel beneath.
                expectedTop = beneathViewer;
            } else {
                continue; // the About panel has no button
            }
        }

        SCOPED_TRACE("step " + std::to_string(step) + ": " + action);
        EXPECT_EQ(f->FORM->CURSOR(), IDC_ARROW);
        // Fatal, unlike the cursor check: once model and program disagree, every later expectation
        // would be meaningless.
        ASSERT_EQ(session.topPanel(), expectedTop) << "boxes shown: " << dialogs.boxes - boxesBefore;
        if (CONNECT) {
            ASSERT_TRUE(SQL3CONN && SQL3CONN->CONNECTED());
        }
        // Checks the good file whichever database is open now. "busy" passes because a drawn
        // transaction may still hold the lock.
        const std::string check = integrity(soak.good);
        ASSERT_TRUE(check == "ok" || check == "busy") << check;
    }
    releaseDataAccess();
    // With data access released no lock may remain, so "busy" no longer passes.
    EXPECT_EQ(integrity(soak.good), "ok");
}
