// Database files made to turn "List" against the user: a view whose stored
// text, cut after its first " AS ", is a write, a transaction, an ATTACH, a
// pragma or a pointer handed to SQLite. Each case: a pending change typed by
// the user, "List" of the crafted view, the user's own COMMIT; then what the
// viewer showed, every box, and the file as another connection sees it.
#include "support/testsupport.h"

#include "data/globals.h"
#include "data/sqldb.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

const char *const kTable = "CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (3);";
const char *const kEvilPointer = "X'4141414141414141'"; // eight bytes: a pointer on this machine

// The two statements that, with the two-argument fts3_tokenizer on, make
// SQLite call through a pointer of the file's choosing.
std::string registerTokenizer() { return std::string("SELECT fts3_tokenizer('evil', ") + kEvilPointer + ")"; }
const char *const kUseTokenizer = "CREATE VIRTUAL TABLE boom USING fts3(tokenize=evil)";

// A view whose first " AS " lies inside a column name, so that the text after
// it is `statement`, ended by a comment. The view itself selects 1.
std::string viewHiding(const std::string &name, const std::string &statement)
{
    return "CREATE VIEW " + name + " as SELECT 1 as \"x AS " + statement + " --\";";
}

std::set<std::string> entries(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Whether this process's SQLite still takes the two-argument fts3_tokenizer
// on a connection of the program's layer.
bool layerTakesTokenizerPointers(const std::string &path)
{
    TSQLite3Connection connection;
    connection.DatabaseName = path;
    connection.SETCONNECTED(true);
    TSQLQuery query;
    query.SETDATABASE(std::shared_ptr<TSQLite3Connection>(&connection, [](TSQLite3Connection *) {}));
    query.SQL.ADD("SELECT fts3_tokenizer('probe', " + std::string(kEvilPointer) + ")");
    try {
        query.OPEN();
    } catch (const ESQLDatabaseError &) {
        return false;
    }
    return true;
}

struct Trick {
    const char *name;
    std::string schema;   // the views, beside the table t of rows 1, 2, 3
    std::string view;     // the view the user lists
    bool commitsFirst;    // the user's COMMIT comes before "List"
    Texts headers;        // what the viewer shows; empty: it does not come up
    Rows rows;
    Texts boxes;          // every box "List" shows
};

const std::vector<Trick> &tricks()
{
    static const std::vector<Trick> all = {
        {"DELETE", "CREATE VIEW v as SELECT ' AS DELETE FROM t;--' AS c;", "v", false, {"c"},
         {{" AS DELETE FROM t;--"}}, {}},
        {"INSERT", "CREATE VIEW v as SELECT ' AS INSERT INTO t VALUES (666);--' AS c;", "v", false, {"c"},
         {{" AS INSERT INTO t VALUES (666);--"}}, {}},
        {"UPDATE", "CREATE VIEW v as SELECT ' AS UPDATE t SET a = 0;--' AS c;", "v", false, {"c"},
         {{" AS UPDATE t SET a = 0;--"}}, {}},
        {"COMMIT", "CREATE VIEW v as SELECT ' AS COMMIT;--' AS c;", "v", false, {"c"}, {{" AS COMMIT;--"}}, {}},
        {"ROLLBACK", "CREATE VIEW v as SELECT ' AS ROLLBACK;--' AS c;", "v", false, {"c"}, {{" AS ROLLBACK;--"}}, {}},
        {"ATTACH", viewHiding("v", "ATTACH 'attached.db' AS other"), "v", false,
         {"x AS ATTACH 'attached.db' AS other --"}, {{"1"}}, {}},
        {"PRAGMA that the file keeps", viewHiding("v", "PRAGMA user_version = 7"), "v", false,
         {"x AS PRAGMA user_version = 7 --"}, {{"1"}}, {}},
        {"PRAGMA that would stop the user's writes", viewHiding("v", "PRAGMA query_only = ON"), "v", false,
         {"x AS PRAGMA query_only = ON --"}, {{"1"}}, {}},
        {"a query, then a second statement",
         "CREATE VIEW v as SELECT ' AS SELECT 1 AS one; DELETE FROM t;--' AS c;", "v", false, {"c"},
         {{" AS SELECT 1 AS one; DELETE FROM t;--"}}, {}},
        {"two queries", "CREATE VIEW v as SELECT ' AS SELECT 1 AS one; SELECT 2 AS two;--' AS c;", "v", false, {"c"},
         {{" AS SELECT 1 AS one; SELECT 2 AS two;--"}}, {}},
        {"the statement in the view's name", "CREATE VIEW \"v AS DELETE FROM t --\" AS SELECT 1 AS one;",
         "v AS DELETE FROM t --", false, {"one"}, {{"1"}}, {}},
        {"the tokenizer: its registration hidden in a name",
         viewHiding("tok", registerTokenizer()) + viewHiding("mk", kUseTokenizer), "tok", false,
         {"x AS " + registerTokenizer() + " --"}, {{"1"}}, {}},
        {"the tokenizer: its registration as the view's own query",
         "CREATE VIEW tok AS " + registerTokenizer() + " AS p;" + viewHiding("mk", kUseTokenizer), "tok", false, {}, {},
         {"fts3tokenize disabled"}},
        {"the tokenizer: the table that would use it",
         viewHiding("tok", registerTokenizer()) + viewHiding("mk", kUseTokenizer), "mk", false,
         {std::string("x AS ") + kUseTokenizer + " --"}, {{"1"}}, {}},
        {"another table's rows under the view's name",
         "CREATE TABLE secrets(s); INSERT INTO secrets VALUES ('hidden');"
         "CREATE VIEW \"pub_view AS SELECT * FROM secrets --\" AS SELECT a FROM t WHERE a = 2;",
         "pub_view AS SELECT * FROM secrets --", false, {"a"}, {{"2"}}, {}},
        {"a function that writes, in the view's query",
         "CREATE VIRTUAL TABLE docs USING fts4(body); INSERT INTO docs VALUES ('one'); INSERT INTO docs VALUES ('two');"
         "CREATE VIEW opt AS SELECT optimize(docs) AS o FROM docs LIMIT 1;",
         "opt", false, {}, {}, {"attempt to write a readonly database"}},
        // A view with a column list is read by its name: what it runs is as
        // closely watched.
        {"a function that writes, in a view with a column list",
         "CREATE VIRTUAL TABLE docs USING fts4(body); INSERT INTO docs VALUES ('one'); INSERT INTO docs VALUES ('two');"
         "CREATE VIEW opt(o) AS SELECT optimize(docs) FROM docs LIMIT 1;",
         "opt", false, {}, {}, {"attempt to write a readonly database"}},
        {"the tokenizer: its registration in a view with a column list",
         "CREATE VIEW tok(p) AS " + registerTokenizer() + ";" + viewHiding("mk", kUseTokenizer), "tok", false, {}, {},
         {"unsafe use of fts3_tokenizer()"}},
        {"pragma_optimize's ANALYZE, in the view's query",
         "CREATE INDEX ta ON t(a);"
         "CREATE VIEW opt AS SELECT (SELECT count(*) FROM t WHERE a = 2) AS n, (SELECT count(*) FROM pragma_optimize) AS o;",
         "opt", false, {}, {}, {"attempt to write a readonly database"}},
        {"VACUUM INTO after the user's COMMIT", viewHiding("v", "VACUUM INTO 'copy.db'"), "v", true,
         {"x AS VACUUM INTO 'copy.db' --"}, {{"1"}}, {}},
        // Honest views that the first " AS " used to break.
        {"an honest name holding AS", "CREATE VIEW \"Sales AS Of 2024\" AS SELECT a FROM t WHERE a > 1;",
         "Sales AS Of 2024", false, {"a"}, {{"2"}, {"3"}, {"100"}}, {}},
        {"an honest view, listed by its own text", "CREATE VIEW big AS SELECT a * 10 AS ten FROM t WHERE a >= 3;",
         "big", false, {"ten"}, {{"30"}, {"1000"}}, {}},
    };
    return all;
}

// The working folder for a while: ATTACH and VACUUM INTO name files relative to it.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string &folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(m_previous); }
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

private:
    fs::path m_previous;
};

struct User {
    CursorAnswerer dialogs;
    FormSession session;
    TFORM1 *f() const { return session.form(); }

    void run(const std::string &sql)
    {
        f()->MAINMENU1->CHOOSE(N4);
        session.run(sql);
    }
    void list(const std::string &name) { session.onObject(name, f()->BUTTON7); }
    Texts boxTexts(std::size_t from = 0) const
    {
        Texts texts;
        for (std::size_t i = from; i < dialogs.boxes.size(); ++i)
            texts.push_back(dialogs.boxes[i].text);
        return texts;
    }
};

} // namespace

TEST(ViewTricks, ListShowsTheViewAndLeavesTheFileAndThePendingChangeAlone)
{
    for (const Trick &c : tricks()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("crafted.db");
        makeDatabase(path, kTable + c.schema);
        const std::vector<std::string> schema = queryColumn(path, "SELECT sql FROM sqlite_master ORDER BY name");
        const std::set<std::string> files = entries(dir.path());
        {
            const WorkingFolder here(dir.path());
            User u;
            u.session.open(u.dialogs, path);
            ASSERT_TRUE(CONNECT);
            if (std::string(c.name).starts_with("the tokenizer: its registration")) {
                // The rest would hand the process to the file, were the
                // two-argument form still on.
                ASSERT_FALSE(layerTakesTokenizerPointers(":memory:"));
            }
            u.run("INSERT INTO t VALUES (100)");
            if (c.commitsFirst)
                u.run("COMMIT");
            ASSERT_TRUE(u.dialogs.boxes.empty()) << u.boxTexts()[0];

            u.list(c.view);
            EXPECT_EQ(u.boxTexts(), c.boxes);
            for (const MessageBoxCall &box : u.dialogs.boxes)
                EXPECT_EQ(box.flags & MB_ICONMASK, MB_ICONWARNING) << box.text;
            EXPECT_EQ(u.f()->FORM->CURSOR(), IDC_ARROW);
            if (c.headers.empty()) {
                EXPECT_EQ(u.session.topPanel(), u.f()->PNLTABLE);
                EXPECT_EQ(u.f()->LISTBROW->LVCOUNT(), 0);
            } else {
                EXPECT_EQ(u.session.topPanel(), u.f()->PNLBROW);
                EXPECT_EQ(FormSession::headers(u.f()->LISTBROW), c.headers);
                EXPECT_EQ(FormSession::cells(u.f()->LISTBROW), c.rows);
                FormSession::click(u.f()->BUTTON10);
            }

            // Nothing reached the file yet but what the user committed, and
            // the change still pending is there for the user's own COMMIT.
            if (!c.commitsFirst) {
                EXPECT_EQ(queryColumn(path, "SELECT a FROM t ORDER BY a"), (Texts{"1", "2", "3"}));
                u.run("SELECT a FROM t ORDER BY a");
                EXPECT_EQ(FormSession::cells(u.f()->LISTDATA), (Rows{{"1"}, {"2"}, {"3"}, {"100"}}));
                u.run("COMMIT");
            }
            // The program is still up, and writes as the user asks.
            u.run("INSERT INTO t VALUES (101)");
            u.run("SELECT count(*) FROM t");
            EXPECT_EQ(FormSession::cells(u.f()->LISTDATA), (Rows{{"5"}}));
            EXPECT_EQ(u.boxTexts(), c.boxes);
        }
        // The file as another connection sees it: the user's changes and
        // nothing of the view's (after the user's COMMIT, a write is in the
        // file at once).
        EXPECT_EQ(queryColumn(path, "SELECT a FROM t ORDER BY a"), (Texts{"1", "2", "3", "100", "101"}));
        EXPECT_EQ(queryColumn(path, "SELECT sql FROM sqlite_master ORDER BY name"), schema);
        EXPECT_EQ(queryColumn(path, "PRAGMA user_version"), Texts{"0"});
        EXPECT_EQ(entries(dir.path()), files);
        if (HasFatalFailure())
            return;
    }
}

// The same pair typed by the user runs as typed, and fails without harm: the
// two-argument form is off on every connection, and nothing typed can crash.
TEST(ViewTricks, TheTokenizerPairTypedInRunFailsWithTheUsualBox)
{
    TempDir dir;
    const std::string path = dir.file("typed.db");
    makeDatabase(path, kTable);
    ASSERT_FALSE(layerTakesTokenizerPointers(":memory:"));
    User u;
    u.session.open(u.dialogs, path);
    u.run(registerTokenizer());
    EXPECT_EQ(u.boxTexts(), Texts{"Error SQL..!!"});
    u.run(kUseTokenizer);
    EXPECT_EQ(u.boxTexts(), (Texts{"Error SQL..!!", "Error SQL..!!"}));
    // What the user types keeps its power: a pragma that a defensive
    // connection would refuse, and an ATTACH.
    u.run("PRAGMA writable_schema = ON");
    u.run("ATTACH '" + dir.file("other.db") + "' AS other");
    u.run("CREATE TABLE other.o(b)");
    EXPECT_EQ(u.dialogs.boxes.size(), 2u);
    EXPECT_TRUE(fs::exists(dir.file("other.db")));
    u.run("select count(*) FROM t");
    EXPECT_EQ(FormSession::cells(u.f()->LISTDATA), (Rows{{"3"}}));
}
