// Hostile files and values: whatever the user opens or types, the program
// reports and goes on. Every case ends with a sound database opened and
// queried through the same window, and a file the user did not ask to change
// keeps its bytes.
#include "support/testsupport.h"

#include "data/globals.h"
#include "data/sqldb.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"
#include "platform/control_p.h"
#include "store/liststore.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The box text that the cases of a query or view without end compare in full, so a change to the
// program's wording has to be made here as well.
const char *const kTooLarge = "the result is too large for this machine's memory";
// Counts 1, 2, 3 and on with no condition or limit to end it. It has no closing semicolon, so it
// can stand alone, inside the brackets of an outer select, or as the body of a view.
const char *const kEndless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c";

// The lists' shared memory budget for one case.
class BudgetGuard {
public:
    // The old budget is read in the initializer, before the body sets the new one. The budget is
    // shared by all lists, so the destructor has to put it back even when an ASSERT leaves the
    // case early; otherwise later cases would run under the small limit.
    explicit BudgetGuard(std::size_t bytes) : m_previous(ListStore::budget()) { ListStore::setBudget(bytes); }
    ~BudgetGuard() { ListStore::setBudget(m_previous); }
    BudgetGuard(const BudgetGuard &) = delete;
    BudgetGuard &operator=(const BudgetGuard &) = delete;

private:
    std::size_t m_previous;
};

// A database with a collation that only the maker's connection knows.
void makeDatabaseWithCollation(const std::string &path, const std::string &sql)
{
    // A collation belongs to the connection that registers it, while the file stores only its
    // name. Any other connection can therefore read the schema but cannot compare values of that
    // column.
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_create_collation(db, "backwards", SQLITE_UTF8, nullptr,
                             [](void *, int n1, const void *a, int n2, const void *b) {
                                 // SQLite passes the texts with their lengths, so the strings are
                                 // built from pointer and length, not up to a terminating NUL.
                                 // Comparing y with x reverses the order: for 'x' and 'y' the
                                 // result is positive, so 'y' sorts first.
                                 const std::string x(static_cast<const char *>(a), static_cast<std::size_t>(n1));
                                 const std::string y(static_cast<const char *>(b), static_cast<std::size_t>(n2));
                                 return y.compare(x);
                             });
    // The code is kept and the connection closed before the throw, so a failed statement does not
    // leave the handle open.
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot make " + path);
}

// Gives SQL that fills a table with ids 1 to rows, each with a 200-digit, zero-padded text. 400
// rows are thus about 80 KB and spread over many pages, which the cases that cut or overwrite a
// file depend on. The text ends with a semicolon, so more SQL can be appended.
std::string manyRows(const char *table, int rows)
{
    return "CREATE TABLE " + std::string(table) + "(id INTEGER PRIMARY KEY, v TEXT);"
           "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(rows) +
           ") INSERT INTO " + table + " SELECT x, printf('%0200d', x) FROM c;";
}

// Bytes that look like nothing, the same every run.
std::string noise(std::size_t n)
{
    // A 32-bit xorshift generator that keeps the low byte of each state. The start value is fixed,
    // which makes the bytes repeatable, and must not be zero, since shifts and XORs of zero stay
    // zero.
    std::string bytes(n, '\0');
    std::uint32_t x = 2463534242u;
    for (char &c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

struct Case;

// What a case's actions work with. It holds references only, so the folder, the dialogs and the
// session must outlive it; the test declares them first.
struct Env {
    TempDir &dir;
    ScriptedAnswerer &dialogs;
    FormSession &session;
    std::string path; // the hostile file
    TFORM1 *f() const { return session.form(); }

    void find() { session.open(dialogs, path); }
    // Selects the object by name in LISTTBL (on the table browser) and clicks.
    void onObject(const std::string &name, TControl *button) { session.onObject(name, button); }
    // "List", "Field(s)" and "SQL" of every listed object; the viewer closed
    // again after each "List". Gives the texts of the boxes shown.
    std::vector<std::string> walk()
    {
        // Three clicks for each row, so two objects give six. The table browser is chosen and the
        // row selected anew before each click, because the click before may have changed the panel
        // in front.
        std::vector<std::string> texts;
        for (int r = 0; r < f()->LISTTBL->LVCOUNT(); ++r)
            for (TControl *button : {f()->BUTTON7, f()->BUTTON8, f()->BUTTON9}) {
                f()->MAINMENU1->CHOOSE(N3);
                FormSession::select(f()->LISTTBL, r);
                // Only boxes added by this click are collected. The list itself is not cleared, so
                // boxTexts() and counts of boxes still include them afterwards.
                const std::size_t before = dialogs.boxes.size();
                FormSession::click(button);
                EXPECT_EQ(f()->FORM->CURSOR(), IDC_ARROW);
                for (std::size_t i = before; i < dialogs.boxes.size(); ++i)
                    texts.push_back(dialogs.boxes[i].text);
                // A "List" that fails leaves the table panel in front, and then there is no viewer
                // to close.
                if (session.topPanel() == f()->PNLBROW)
                    FormSession::click(f()->BUTTON10);
            }
        return texts;
    }
    void run(const std::string &sql)
    {
        // Brings up the SQL browser first, so a case can run SQL straight after working in the
        // table browser or the viewer.
        f()->MAINMENU1->CHOOSE(N4);
        session.run(sql);
    }
    std::vector<std::string> boxTexts() const
    {
        // Gives every box since the list was last cleared, and no case clears it. Comparing the
        // whole result with one text therefore also proves that no other box came up.
        std::vector<std::string> texts;
        for (const MessageBoxCall &b : dialogs.boxes)
            texts.push_back(b.text);
        return texts;
    }
};

// The grid paints: the view rendered off screen, at its size.
void expectPaints(TControl *list)
{
    // Waits for pending layout and events, then runs the real paint code. The main check is that
    // render() returns; the image is null only if the view has no size or memory ran out.
    FormSession::settle();
    QWidget *view = qtWidget(list);
    QImage image(view->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    view->render(&image);
    EXPECT_FALSE(image.isNull());
}

struct Case {
    const char *name;
    std::function<void(const std::string &path)> make; // writes the hostile file
    // An ASSERT in here leaves only this function. The test goes on to the sound database and the
    // byte comparison.
    std::function<void(Env &)> act;                    // the user's actions and what they must show
    bool keepsBytes = true;                            // the file is not the user's to change here
};

// Built once and shared. The functions capture nothing, so no state passes from one case to the
// next; all they get is the path or the Env.
const std::vector<Case> &cases()
{
    static const std::vector<Case> all = {
        {"a text file",
         [](const std::string &p) { writeFile(p, std::string(50, 'x') + "\nnot a database at all\n"); },
         [](Env &e) {
             e.find();
             EXPECT_EQ(e.f()->LBLDBLOC->GETCAPTION(), "Error loading database");
             EXPECT_FALSE(CONNECT);
         }},
        {"a valid header with a broken page size",
         [](const std::string &p) {
             makeDatabase(p, manyRows("t", 50));
             // Bytes 16 and 17 of the header hold the page size, high byte first, so the file now
             // claims pages of 291 bytes. The text that marks a SQLite file stays intact in front
             // of them.
             std::string bytes = readFile(p);
             bytes[16] = 0x01; // 0x0123: no power of two
             bytes[17] = 0x23;
             writeFile(p, bytes);
         },
         [](Env &e) {
             e.find();
             EXPECT_EQ(e.f()->LBLDBLOC->GETCAPTION(), "Error loading database");
             EXPECT_FALSE(CONNECT);
         }},
        {"a database cut to half",
         [](const std::string &p) {
             // Table u is created after the rows of t, so its page lies near the end and is lost
             // with the second half. The first page, with the schema, survives, which is why
             // opening may still succeed.
             makeDatabase(p, manyRows("t", 400) + "CREATE TABLE u(a); INSERT INTO u VALUES (1);");
             const std::string bytes = readFile(p);
             writeFile(p, bytes.substr(0, bytes.size() / 2));
         },
         [](Env &e) {
             // SQLite finds the loss on opening or on reading the lost pages.
             e.find();
             if (!CONNECT) {
                 EXPECT_EQ(e.f()->LBLDBLOC->GETCAPTION(), "Error loading database");
                 return;
             }
             const auto texts = e.walk();
             EXPECT_FALSE(texts.empty()) << "the lost half is not reported";
         }},
        {"random bytes over a data page",
         [](const std::string &p) {
             makeDatabase(p, manyRows("t", 400));
             std::string bytes = readFile(p);
             // The replacement is as long as what it replaces, so the file keeps its size and only
             // the contents are damaged. The offset of 8192 is the third page only while pages are
             // 4096 bytes.
             bytes.replace(4096 * 2, 4096, noise(4096)); // the third page: rows of t
             writeFile(p, bytes);
         },
         [](Env &e) {
             e.find();
             ASSERT_TRUE(CONNECT);
             e.walk();
             e.run("SELECT count(*) FROM t");
             // One row is right whether the count succeeds or not: a count gives one row, and a
             // statement without a result shows the single "No Result" row.
             EXPECT_EQ(e.f()->LISTDATA->LVCOUNT(), 1);
         }},
        {"a schema entry SQLite cannot parse",
         [](const std::string &p) {
             // With writable_schema on, the entry is stored without being parsed. It fails when
             // the next connection loads the schema, and that makes the whole file unusable, the
             // good table t included.
             makeDatabase(p, "CREATE TABLE t(a); PRAGMA writable_schema=ON;"
                             "INSERT INTO sqlite_master VALUES ('table', 'bad', 'bad', 0, 'CREATE TABLE bad(');");
         },
         [](Env &e) {
             e.find();
             EXPECT_EQ(e.f()->LBLDBLOC->GETCAPTION(), "Error loading database");
             EXPECT_FALSE(CONNECT);
         }},
        {"a column of a collation this SQLite lacks, with an index on it",
         [](const std::string &p) {
             makeDatabaseWithCollation(p, "CREATE TABLE t(a TEXT COLLATE backwards); CREATE INDEX t_a ON t(a);"
                                          "INSERT INTO t VALUES ('x'), ('y'); CREATE TABLE u(b); INSERT INTO u VALUES (7);");
         },
         [](Env &e) {
             e.find();
             ASSERT_TRUE(CONNECT);
             e.walk();
             // The index t_a needs the collation to place 'z', so the insert is refused. The walk
             // may have left boxes of its own, hence the look at the last one only.
             e.run("INSERT INTO t VALUES ('z')");
             EXPECT_EQ(e.boxTexts().back(), "Error SQL..!!");
             // Table u does not use the collation, so it must still be readable after the failed
             // insert on the same connection.
             e.run("SELECT b FROM u");
             EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"7"}}));
         }},
        {"a virtual table of a module this SQLite lacks",
         [](const std::string &p) {
             // Unlike an entry that cannot be parsed, this one is valid SQL. SQLite looks for the
             // module only when the table is used, so the file opens and lists vt, and the error
             // comes with the first "List".
             makeDatabase(p, "CREATE TABLE t(a); INSERT INTO t VALUES (1); PRAGMA writable_schema=ON;"
                             "INSERT INTO sqlite_master VALUES ('table', 'vt', 'vt', 0, 'CREATE VIRTUAL TABLE vt USING nosuch(a)');");
         },
         [](Env &e) {
             e.find();
             ASSERT_TRUE(CONNECT);
             ASSERT_EQ(FormSession::cells(e.f()->LISTTBL), (Rows{{"t", "table"}, {"vt", "table"}}));
             e.onObject("vt", e.f()->BUTTON7);
             EXPECT_EQ(e.boxTexts(), (std::vector<std::string>{"no such module: nosuch"}));
             EXPECT_EQ(e.session.topPanel(), e.f()->PNLTABLE);
             e.onObject("vt", e.f()->BUTTON8);
             EXPECT_EQ(e.dialogs.boxes.size(), 2u);
             e.onObject("t", e.f()->BUTTON7);
             EXPECT_EQ(FormSession::cells(e.f()->LISTBROW), (Rows{{"1"}}));
             // Still two boxes, one for each click on vt: listing the ordinary table t adds none.
             EXPECT_EQ(e.dialogs.boxes.size(), 2u);
         }},
        {"text not UTF-8, with a NUL inside, outside the basic plane",
         [](const std::string &p) {
             // The casts keep the bytes as given: C3 28 FF is no valid UTF-8, and 61 00 62 is "a",
             // NUL, "b".
             makeDatabase(p, "CREATE TABLE t(v); INSERT INTO t VALUES (CAST(X'C328FF' AS TEXT)), (CAST(X'610062' AS TEXT)),"
                             "('\xF0\x9F\x98\x80\xF0\x9D\x84\x9E');");
         },
         [](Env &e) {
             e.find();
             e.onObject("t", e.f()->BUTTON7);
             // The length of 3 is needed, since a string built from the literal alone would stop
             // at the NUL and hold just "a".
             EXPECT_EQ(FormSession::cells(e.f()->LISTBROW),
                       (Rows{{"\xC3\x28\xFF"}, {std::string("a\0b", 3)}, {"\xF0\x9F\x98\x80\xF0\x9D\x84\x9E"}}));
             expectPaints(e.f()->LISTBROW);
             e.run("SELECT v FROM t");
             FormSession::select(e.f()->LISTDATA, 1);
             FormSession::click(e.f()->BUTTON3);
             EXPECT_EQ(FormSession::cells(e.f()->LISTBROW), (Rows{{"v", std::string("a\0b", 3)}}));
             expectPaints(e.f()->LISTBROW);
         }},
        {"a 100 MB blob",
         [](const std::string &p) { makeDatabase(p, "CREATE TABLE t(b); INSERT INTO t VALUES (randomblob(100000000));"); },
         [](Env &e) {
             e.find();
             e.onObject("t", e.f()->BUTTON7);
             ASSERT_EQ(e.f()->LISTBROW->LVCOUNT(), 1);
             // The blob is random on each run, so only its size can be compared.
             EXPECT_EQ(e.f()->LISTBROW->store().cell(0, 0).size(), 100000000u);
             expectPaints(e.f()->LISTBROW);
         }},
        {"a cell of 1,000,000 characters",
         [](const std::string &p) {
             // hex() writes two digits for each byte, so 500,000 zero bytes become 1,000,000
             // zeros, which replace() turns into x.
             makeDatabase(p, "CREATE TABLE t(v); INSERT INTO t VALUES (replace(hex(zeroblob(500000)), '0', 'x'));");
         },
         [](Env &e) {
             e.find();
             e.onObject("t", e.f()->BUTTON7);
             EXPECT_EQ(e.f()->LISTBROW->LVGETITEMTEXT(0, 0), std::string(1000000, 'x'));
             expectPaints(e.f()->LISTBROW);
             e.run("SELECT v, length(v) FROM t");
             FormSession::select(e.f()->LISTDATA, 0);
             FormSession::click(e.f()->BUTTON3);
             // In the detail view row 0 is the field v and column 1 its value, so this is the long
             // text again, now taken from the result list.
             EXPECT_EQ(e.f()->LISTBROW->LVGETITEMTEXT(0, 1).size(), 1000000u);
             expectPaints(e.f()->LISTBROW);
         }},
        {"a table of 2,000 columns",
         [](const std::string &p) {
             // Builds "c1,c2,...,c2000" and "1,2,...,2000", with a comma before each entry but the
             // first. Column index 1999 therefore holds "2000". SQLite's default limit is 2,000
             // columns, so this is the widest table it takes.
             std::string columns, values;
             for (int i = 1; i <= 2000; ++i) {
                 columns += i > 1 ? ",c" : "c";
                 columns += std::to_string(i);
                 values += i > 1 ? "," : "";
                 values += std::to_string(i);
             }
             makeDatabase(p, "CREATE TABLE wide(" + columns + "); INSERT INTO wide VALUES (" + values + ");");
         },
         [](Env &e) {
             e.find();
             e.onObject("wide", e.f()->BUTTON7);
             ASSERT_EQ(e.f()->LISTBROW->LVCOLCOUNT(), 2000);
             EXPECT_EQ(e.f()->LISTBROW->LVGETITEMTEXT(0, 1999), "2000");
             expectPaints(e.f()->LISTBROW);
             e.onObject("wide", e.f()->BUTTON8);
             EXPECT_EQ(e.f()->LISTDETIL->LVCOUNT(), 2000);
             expectPaints(e.f()->LISTDETIL);
         }},
        {"a database in WAL mode with its -wal file",
         [](const std::string &p) {
             // A writer still open keeps its rows in the -wal file; copies of
             // both files taken then are what a crashed writer leaves behind.
             const std::string source = p + ".source";
             sqlite3 *db = nullptr;
             sqlite3_open(source.c_str(), &db);
             sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(a);"
                              "INSERT INTO t VALUES (1), (2);", nullptr, nullptr, nullptr);
             // Both copies must be taken before sqlite3_close(), because closing the last
             // connection moves the rows into the main file and removes the -wal file. With
             // automatic checkpoints off, the rows are in the -wal file alone until then.
             std::filesystem::copy_file(source, p);
             std::filesystem::copy_file(source + "-wal", p + "-wal");
             sqlite3_close(db);
         },
         [](Env &e) {
             e.find();
             ASSERT_TRUE(CONNECT);
             e.onObject("t", e.f()->BUTTON7);
             EXPECT_EQ(FormSession::cells(e.f()->LISTBROW), (Rows{{"1"}, {"2"}}));
         },
         false},
        {"a database another process holds an exclusive lock on",
         [](const std::string &p) { makeDatabase(p, "CREATE TABLE t(a);"); },
         [](Env &e) {
             LockHolder other(e.path);
             ASSERT_TRUE(other.lock(LockHolder::ExclusiveMode)) << other.output();
             // Measured around the failed opening only. The check asks for half the busy timeout
             // at least, which proves that it waited without depending on exact timing.
             const auto start = std::chrono::steady_clock::now();
             e.find();
             const auto waited = std::chrono::steady_clock::now() - start;
             EXPECT_EQ(e.f()->LBLDBLOC->GETCAPTION(), "Error loading database");
             EXPECT_FALSE(CONNECT);
             // It waited for the lock, then gave up.
             EXPECT_GE(waited, std::chrono::milliseconds(TSQLite3Connection::kBusyTimeoutMs / 2));
             other.release();
             // The same window and path once more: the attempt that timed out must not stand in
             // the way of a later one.
             e.find();
             EXPECT_TRUE(CONNECT);
         }},
        {"the database file deleted while open",
         [](const std::string &p) { makeDatabase(p, "CREATE TABLE t(a); INSERT INTO t VALUES (1);"); },
         [](Env &e) {
             e.find();
             // Removing the file takes away its name only; the open connection keeps reading the
             // data, so "List" still shows the row.
             std::filesystem::remove(e.path);
             e.onObject("t", e.f()->BUTTON7);
             EXPECT_EQ(FormSession::cells(e.f()->LISTBROW), (Rows{{"1"}}));
             e.run("UPDATE t SET a = 2");
             e.run("COMMIT");
             e.run("SELECT a FROM t");
             // Whether the update took effect is left open. One row is expected in either case.
             EXPECT_EQ(e.f()->LISTDATA->LVCOUNT(), 1);
         },
         false},
        {"the database file replaced while open",
         [](const std::string &p) { makeDatabase(p, "CREATE TABLE t(a); INSERT INTO t VALUES (1);"); },
         [](Env &e) {
             e.find();
             const std::string other = e.dir.file("other.db");
             makeDatabase(other, "CREATE TABLE other(b);");
             // The rename puts the new file under the old name in one step, while the connection
             // still holds the old one. What the actions up to the next "Find" show is not
             // checked, only that they return.
             std::filesystem::rename(other, e.path);
             e.onObject("t", e.f()->BUTTON7);
             e.run("SELECT * FROM t");
             e.run("INSERT INTO t VALUES (3)");
             e.run("COMMIT");
             e.find(); // the new file now
             EXPECT_EQ(FormSession::cells(e.f()->LISTTBL), (Rows{{"other", "table"}}));
         },
         false},
        {"a database cut short while List reads it",
         [](const std::string &p) { makeDatabase(p, manyRows("t", 4000)); },
         [](Env &e) {
             e.find();
             ASSERT_TRUE(CONNECT);
             // Another program cuts the file while the table is still unread:
             // its first pages read, the rest is gone.
             std::filesystem::resize_file(e.path, std::filesystem::file_size(e.path) / 2);
             e.onObject("t", e.f()->BUTTON7);
             // One box for the failed read, whatever its text. The count is cumulative, so the
             // "Field(s)" click below brings it to two.
             ASSERT_EQ(e.boxTexts().size(), 1u);
             EXPECT_EQ(e.session.topPanel(), e.f()->PNLTABLE);
             EXPECT_EQ(e.f()->LISTBROW->LVCOUNT(), 0) << "a part of the table passes for all of it";
             // Each action reads the file anew, as the sqlite3 shell does:
             // the cut file is malformed now, and says so again.
             e.onObject("t", e.f()->BUTTON8);
             EXPECT_EQ(e.boxTexts().size(), 2u);
         },
         false},
        {"an SQL text of 10 MB",
         [](const std::string &p) { makeDatabase(p, "CREATE TABLE t(a);"); },
         [](Env &e) {
             e.find();
             // Each added line is 100 bytes: 5 for the line break and comment mark, 95 dashes.
             // From 19 bytes the loop adds 100,000 lines and ends at 10,000,019. All of them are
             // comments, so the result is still the single row "start".
             std::string sql = "select 'start' AS a";
             const std::string line = "\r\n-- " + std::string(95, '-');
             while (sql.size() < 10 * 1000 * 1000)
                 sql += line;
             e.run(sql);
             EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"start"}}));
             // A line of a million characters: the box shows it unwrapped.
             e.run("SELECT length('" + std::string(1000 * 1000, 'q') + "') AS n");
             EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"1000000"}}));
             expectPaints(e.f()->LISTDATA);
         }},
        {"a recursive query that never ends, typed as a query",
         [](const std::string &p) { makeDatabase(p, "CREATE TABLE t(a);"); },
         [](Env &e) {
             e.find();
             // The limit is set relative to what the lists already hold, which leaves 8 MiB for
             // this result. The query has no end of its own, so running out of this room is what
             // stops it.
             BudgetGuard budget(ListStore::bytesInUse() + 8 * 1024 * 1024);
             e.run(std::string("select x FROM (") + kEndless + ")");
             EXPECT_EQ(e.boxTexts(), (std::vector<std::string>{kTooLarge}));
             // The rows fetched before the limit was reached must not stay in the list as if they
             // were the result.
             EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"No Result"}}));
         }},
        {"a recursive query that never ends, typed as a statement",
         [](const std::string &p) { makeDatabase(p, "CREATE TABLE t(a);"); },
         [](Env &e) {
             e.find();
             // Here the text begins with WITH instead of select, and no small budget is set: the
             // stop is what ends it. The guard stays in scope for the second run too.
             StopAfterGuard stop(300); // the user's Esc after 0.3 s
             e.run(kEndless);
             EXPECT_EQ(e.boxTexts(), (std::vector<std::string>{"The statement was stopped."}));
             EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"No Result"}}));
             // A count that never ends has no row to step to: Esc stops it too.
             e.run(std::string("select count(*) FROM (") + kEndless + ")");
             EXPECT_EQ(e.dialogs.boxes.size(), 2u);
         }},
        {"a view that never ends",
         [](const std::string &p) { makeDatabase(p, std::string("CREATE VIEW endless AS ") + kEndless + ";"); },
         [](Env &e) {
             // Creating the view only stored its text, so opening and listing the file finish
             // normally. The endless query starts with "List".
             e.find();
             BudgetGuard budget(ListStore::bytesInUse() + 8 * 1024 * 1024);
             e.onObject("endless", e.f()->BUTTON7);
             EXPECT_EQ(e.boxTexts(), (std::vector<std::string>{kTooLarge}));
             EXPECT_EQ(e.session.topPanel(), e.f()->PNLTABLE);
             EXPECT_EQ(e.f()->LISTBROW->LVCOUNT(), 0);
         }},
    };
    return all;
}

} // namespace

TEST(Hostile, EachFileAndValueEndsWithTheProgramUsable)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string good = dir.file("good.db");
        makeDatabase(good, "CREATE TABLE good(a); INSERT INTO good VALUES (1);");
        const std::string path = dir.file("hostile.db");
        c.make(path);
        // Read after the file is made and before the window exists, so any write by the program
        // shows up in the comparison at the end.
        const std::string bytes = c.keepsBytes ? readFile(path) : std::string();
        {
            // This block ends before the bytes are compared, so writes made while the session
            // closes count as well. The dialogs are declared first and so outlive the session.
            ScriptedAnswerer dialogs;
            FormSession session;
            Env env{dir, dialogs, session, path};
            c.act(env);
            EXPECT_EQ(session->FORM->CURSOR(), IDC_ARROW);

            // The next action works: a sound database, listed and queried.
            dialogs.boxes.clear();
            // Opened through the same window the case has just used, not a new one, so anything
            // left over from the case would show here. The boxes were cleared, so a single one
            // from here on fails the test.
            session.open(dialogs, good);
            ASSERT_TRUE(CONNECT);
            EXPECT_EQ(FormSession::cells(session->LISTTBL), (Rows{{"good", "table"}}));
            env.run("SELECT a FROM good");
            EXPECT_EQ(session.topPanel(), session->PNLBROWSER);
            EXPECT_EQ(FormSession::cells(session->LISTDATA), (Rows{{"1"}}));
            EXPECT_TRUE(dialogs.boxes.empty());
        }
        if (c.keepsBytes) {
            // Compared inside EXPECT_TRUE, so a failure prints the short message and not both
            // contents, which can exceed 100 MB.
            EXPECT_TRUE(readFile(path) == bytes) << "the file was changed";
        }
    }
}
