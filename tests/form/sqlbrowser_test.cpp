// "Run" on the SQL browser: which texts list their records, what a failure
// shows, what a statement leaves, and that a real database lists what the
// sqlite3 shell lists for it.
#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"
#include "store/liststore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

const char *const kCaption = "Velotab Browser ";

const char *const kSchema = "CREATE TABLE t(a INTEGER, b TEXT);"
                            "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, NULL);"
                            "CREATE TABLE p(id INTEGER PRIMARY KEY, name TEXT NOT NULL, price REAL);"
                            "INSERT INTO p VALUES (1, 'tea', 1.5), (2, 'cake', 2.25), (3, 'jam', NULL);";

// form_cursor(): the main window's cursor while SQLite runs the statement.
void formCursor(sqlite3_context *context, int, sqlite3_value **)
{
    sqlite3_result_int(context, FORM1 ? FORM1->FORM->CURSOR() : 0);
}

// The SQL browser over a small database, opened through "Find".
struct Browser {
    explicit Browser(const std::string &schema = kSchema)
    {
        path = dir.file("shop.db");
        makeDatabase(path, schema);
        session.open(dialogs, path);
        session->N4MENU(session->MAINMENU1, N4);
        sqlite3_create_function_v2(SQL3CONN->handle(), "form_cursor", 0, SQLITE_UTF8, nullptr, formCursor, nullptr,
                                   nullptr, nullptr);
        dialogs.boxes.clear();
        dialogs.cursors.clear();
    }
    TControl *list() const { return session->LISTDATA; }

    CursorAnswerer dialogs;
    TempDir dir;
    std::string path;
    FormSession session;
};

void expectNoResult(const TControl *list)
{
    EXPECT_EQ(FormSession::headers(list), Names{"Record"});
    if (list->LVCOLCOUNT() == 1) {
        EXPECT_EQ(list->LVCOLALIGN(0), TTextAlign::taCenter);
        EXPECT_EQ(list->LVCOLWIDTH(0), 200);
    }
    EXPECT_EQ(FormSession::cells(list), Rows{{"No Result"}});
}

void expectResult(const TControl *list, const Names &headers, const Rows &rows)
{
    EXPECT_EQ(FormSession::headers(list), headers);
    for (int c = 0; c < list->LVCOLCOUNT(); ++c) {
        EXPECT_EQ(list->LVCOLALIGN(c), TTextAlign::taLeft) << "column " << c;
        EXPECT_EQ(list->LVCOLWIDTH(c), 50) << "column " << c;
    }
    EXPECT_EQ(FormSession::cells(list), rows);
}

void expectErrorBox(const CursorAnswerer &dialogs, TControl *form)
{
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const MessageBoxCall &box = dialogs.boxes[0];
    EXPECT_EQ(box.text, "Error SQL..!!");
    EXPECT_EQ(box.title, kCaption);
    EXPECT_EQ(box.flags, MB_OK | MB_SETFOREGROUND);
    EXPECT_EQ(box.flags, 65536u);
    EXPECT_EQ(box.owner, form);
    EXPECT_EQ(dialogs.cursors, std::vector<int>{IDC_APPSTARTING});
}

// The first word, up to the first blank only, decides whether the records are
// listed; every other text runs as a statement that shows no rows.
TEST(SqlBrowserRun, FirstWordDecidesWhatIsListed)
{
    struct Case {
        const char *name;
        std::string sql;
        Names headers; // empty: the no-result layout
        Rows rows;
    };
    const Rows all = {{"1", "one"}, {"2", "two"}, {"3", ""}};
    const Case cases[] = {
        {"small letters", "select * from t", {"a", "b"}, all},
        {"capitals and two blanks", "SELECT  * from t", {"a", "b"}, all},
        {"mixed case", "SeLeCt a from t", {"a"}, {{"1"}, {"2"}, {"3"}}},
        {"line break after select", "select\r\n* from t", {}, {}},
        {"tab after select", "select\t* from t", {}, {}},
        {"star after select", "select*from t", {}, {}},
        {"blank before select", " select * from t", {}, {}},
        {"on the box's second line", "\r\nselect * from t", {}, {}},
        {"WITH", "WITH q AS (SELECT a FROM t) SELECT * FROM q", {}, {}},
        {"PRAGMA", "PRAGMA table_info(t)", {}, {}},
        {"EXPLAIN", "EXPLAIN SELECT 1", {}, {}},
        {"VALUES", "VALUES (1)", {}, {}},
    };
    Browser b;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A different layout in front, so that each run must replace it.
        b.session.run(c.headers.empty() ? "select a from t where a = 1" : "create table if not exists x(y)");
        b.dialogs.boxes.clear();
        b.dialogs.cursors.clear();
        b.session.run(c.sql);
        EXPECT_TRUE(b.dialogs.boxes.empty());
        if (c.headers.empty())
            expectNoResult(b.list());
        else
            expectResult(b.list(), c.headers, c.rows);
        EXPECT_EQ(b.session->FORM->CURSOR(), IDC_ARROW);
    }
}

// Every failure: one "Error SQL..!!" box while the busy cursor shows, then the
// no-result layout in place of the earlier result, never a part of a result.
TEST(SqlBrowserRun, FailureShowsErrorThenNoResult)
{
    struct Case {
        const char *name;
        std::string sql;
    };
    const Case cases[] = {
        {"empty text", ""},
        {"blanks and line breaks", "  \r\n \r\n  "},
        {"only a comment", "-- nothing to run"},
        {"syntax error in a statement", "selec * from t"},
        {"syntax error in a query", "select * frm t"},
        {"missing table", "select * from nowhere"},
        {"missing column", "select c from t"},
        {"primary key violated", "insert into p values (1, 'dup', 0)"},
        {"not null violated", "insert into p (id) values (9)"},
        {"first row fails", "select abs(-9223372036854775808)"},
        {"later row fails", "select CASE WHEN a=3 THEN abs(-9223372036854775808) ELSE a END from t"},
        {"later row fails in the last field",
         "select a, b, CASE WHEN a=2 THEN abs(-9223372036854775808) ELSE 0 END from t"},
    };
    Browser b;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        b.session.run("select a, b from t");
        ASSERT_EQ(b.list()->LVCOUNT(), 3);
        b.dialogs.boxes.clear();
        b.dialogs.cursors.clear();
        b.session.run(c.sql);
        expectErrorBox(b.dialogs, b.session->FORM);
        expectNoResult(b.list());
        EXPECT_EQ(b.session->FORM->CURSOR(), IDC_ARROW);
        EXPECT_EQ(b.session->SQLCMD->GETCAPTION(), c.sql); // kept, to be corrected
    }
    // Nothing of the failures stays in the way of the next run.
    b.dialogs.boxes.clear();
    b.session.run("select count(*) from p");
    EXPECT_TRUE(b.dialogs.boxes.empty());
    expectResult(b.list(), {"count(*)"}, {{"3"}});
}

// A statement that succeeds shows no message and the no-result layout; its
// change is there for the next query, inside the same open transaction.
TEST(SqlBrowserRun, StatementRunsAndTheNextQuerySeesIt)
{
    struct Case {
        const char *name;
        std::string statement;
        std::string check;
        Rows rows;
    };
    const Case cases[] = {
        {"INSERT", "insert into t values (4, 'four')", "select a, b from t where a = 4", {{"4", "four"}}},
        {"UPDATE", "update t set b = 'ONE' where a = 1", "select b from t where a = 1", {{"ONE"}}},
        {"DELETE", "delete from t where a = 2", "select a from t order by a", {{"1"}, {"3"}, {"4"}}},
        {"CREATE", "create table u(x)", "select name from sqlite_master where name = 'u'", {{"u"}}},
        {"only the first of two INSERTs", "insert into t values (10, 'x'); insert into t values (11, 'y')",
         "select a from t where a >= 10", {{"10"}}},
        {"only the query before a DROP", "select a from t where a = 1; drop table t", "select count(*) from t",
         {{"4"}}},
    };
    Browser b;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        b.session.run("select a from t");
        b.session.run(c.statement);
        EXPECT_TRUE(b.dialogs.boxes.empty());
        if (c.statement.rfind("select", 0) == 0)
            expectResult(b.list(), {"a"}, {{"1"}});
        else
            expectNoResult(b.list());
        EXPECT_EQ(b.session->FORM->CURSOR(), IDC_ARROW);
        b.session.run(c.check);
        EXPECT_EQ(FormSession::cells(b.list()), c.rows);
    }
    EXPECT_TRUE(b.dialogs.boxes.empty());
}

// A long text (a loaded script) runs its first statement as a short one
// does, wherever that statement begins and ends: past comments and empty
// statements, with a semicolon inside a string or a trigger's body, and
// nothing of the statements after it, however they end.
TEST(SqlBrowserRun, TheFirstStatementOfALongTextRunsWhereverItEnds)
{
    auto times = [](const std::string &piece, int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += piece;
        return text;
    };
    const std::string longText = times("a;b -- c /* d\r\n", 12000);
    struct Case {
        const char *name;
        std::string sql;
        std::string check;
        Rows rows;
    };
    const Case cases[] = {
        {"after comments", times("-- a comment; of a line\r\n/* a; block */\r\n", 3000) +
                               "insert into t values (20, 'x'); insert into t values (21, 'y');",
         "select a from t where a in (20, 21)", {{"20"}}},
        {"after empty statements", times(";\r\n", 40000) + "insert into t values (22, 'x');\r\n" +
                                       times("insert into t values (23, 'y');\r\n", 3000),
         "select a from t where a in (22, 23)", {{"22"}}},
        {"a string longer than the start", "insert into t values (24, '" + longText + "');" +
                                               times("insert into t values (25, 'y');", 3000),
         "select a, length(b) from t where a in (24, 25)", {{"24", std::to_string(longText.size())}}},
        {"a trigger's body longer than the start",
         "create trigger tr after insert on t begin " + times("select 1; select 'a;b';\r\n", 4000) +
             "end; drop table t;",
         "select count(*) from sqlite_master where name in ('tr', 't')", {{"2"}}},
        {"a string of the next statement never ends", "insert into t values (26, 'x'); insert into t values ('" +
                                                          longText,
         "select a from t where a >= 26", {{"26"}}},
        {"a comment as its own end", "insert into t values (27, 'x') -- no semicolon\r\n/*" + longText,
         "select a from t where a >= 27", {{"27"}}},
    };
    Browser b;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.sql.size(), std::size_t(1) << 16);
        b.session.run(c.sql);
        EXPECT_TRUE(b.dialogs.boxes.empty());
        expectNoResult(b.list());
        b.session.run(c.check);
        EXPECT_EQ(FormSession::cells(b.list()), c.rows);
    }
    // A query lists its records with the rest of the text unread.
    b.session.run("select a from t where a = 1;" + times("\r\nselect 2;", 20000));
    expectResult(b.list(), {"a"}, {{"1"}});
    // An error in the first statement is the usual box, one.
    b.dialogs.boxes.clear();
    b.session.run("insert into nowhere values (1);" + times("\r\ninsert into t values (30, 'no');", 5000));
    EXPECT_EQ(b.dialogs.boxes.size(), 1u);
    b.session.run("select count(*) from t where a = 30");
    EXPECT_EQ(FormSession::cells(b.list()), Rows({{"0"}}));
}

TEST(SqlBrowserRun, QueryWithoutRecordsAndSingleField)
{
    Browser b;
    b.session.run("select a, b from t where a > 100");
    EXPECT_TRUE(b.dialogs.boxes.empty());
    expectNoResult(b.list()); // the field names of an empty result are not shown

    b.session.run("select b from t");
    expectResult(b.list(), {"b"}, {{"one"}, {"two"}, {""}});
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(b.list()->store().cellCount(r), 1) << "row " << r << " has sub-items";
}

// The busy cursor shows while SQLite works, for a query and for a statement,
// and the arrow is back after each.
TEST(SqlBrowserRun, BusyCursorWhileTheDatabaseWorks)
{
    Browser b;
    b.session.run("select form_cursor() as k");
    expectResult(b.list(), {"k"}, {{"32650"}});
    EXPECT_EQ(b.session->FORM->CURSOR(), IDC_ARROW);

    b.session.run("create table c as select form_cursor() as k");
    expectNoResult(b.list());
    EXPECT_EQ(b.session->FORM->CURSOR(), IDC_ARROW);
    b.session.run("select k from c");
    EXPECT_EQ(FormSession::cells(b.list()), Rows{{"32650"}});
}

// "Run" closes the query the table browser used but leaves its viewer alone.
TEST(SqlBrowserRun, LeavesTheViewerOfListAsItWas)
{
    Browser b;
    int row = -1;
    for (int r = 0; r < b.session->LISTTBL->LVCOUNT(); ++r)
        if (b.session->LISTTBL->LVGETITEMTEXT(r, 0) == "p")
            row = r;
    ASSERT_GE(row, 0);
    FormSession::select(b.session->LISTTBL, row);
    b.session->BUTTON7CLICK(b.session->BUTTON7);
    FormSession::settle();
    const Names headers = FormSession::headers(b.session->LISTBROW);
    const Rows rows = FormSession::cells(b.session->LISTBROW);
    ASSERT_EQ(headers, (Names{"id", "name", "price"}));
    ASSERT_EQ(rows.size(), 3u);
    b.session->BUTTON10CLICK(b.session->BUTTON10);

    for (const char *sql : {"select * from t", "insert into t values (7, 'seven')", "select * from nowhere"}) {
        SCOPED_TRACE(sql);
        b.session.run(sql);
        EXPECT_EQ(FormSession::headers(b.session->LISTBROW), headers);
        EXPECT_EQ(FormSession::cells(b.session->LISTBROW), rows);
    }
}

// Another process holds a lock on the file: "Run" waits a while, then reports
// as for any failure; once the lock is gone the same text runs.
TEST(SqlBrowserRun, LockedDatabaseShowsErrorThenRunsOnceFree)
{
    struct Case {
        const char *name;
        LockHolder::Kind how;
        std::string sql;
        bool isBlocked;
    };
    const Case cases[] = {
        {"exclusive lock: a query", LockHolder::Exclusive, "select a from t where a = 1", true},
        {"exclusive lock: an insert", LockHolder::Exclusive, "insert into t values (8, 'eight')", true},
        {"writer's lock: a query still reads", LockHolder::Writer, "select a from t where a = 1", false},
        {"writer's lock: an insert", LockHolder::Writer, "insert into t values (8, 'eight')", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CursorAnswerer dialogs;
        TempDir dir;
        const std::string path = dir.file("locked.db");
        makeDatabase(path, kSchema);
        LockHolder holder(path);
        FormSession session;
        session.open(dialogs, path);
        // COMMIT ends the read transaction that "Find" began, so no lock of
        // ours stands in the other process's way.
        if (c.how == LockHolder::Exclusive)
            session.run("COMMIT");
        ASSERT_TRUE(holder.lock(c.how)) << holder.output();
        dialogs.boxes.clear();
        dialogs.cursors.clear();
        session.run(c.sql);
        if (c.isBlocked) {
            expectErrorBox(dialogs, session->FORM);
            expectNoResult(session->LISTDATA);
        } else {
            EXPECT_TRUE(dialogs.boxes.empty());
            EXPECT_EQ(FormSession::cells(session->LISTDATA), Rows{{"1"}});
        }
        EXPECT_EQ(session->FORM->CURSOR(), IDC_ARROW);

        holder.release();
        dialogs.boxes.clear();
        session.run(c.sql);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// ---- a real database that none of our tests made ----

// What the sqlite3 shell prints for a query: the header, then the records;
// ASCII mode separates fields and records by control characters, so no
// value can be mistaken for a separator.
Rows shellRows(const std::string &path, const std::string &sql)
{
    const std::string command = "sqlite3 -readonly -ascii -header " + shellQuote(path) + " " + shellQuote(sql);
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start the sqlite3 shell");
    std::string out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (::pclose(pipe) != 0)
        throw std::runtime_error("the sqlite3 shell failed for: " + sql);
    Rows rows;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\x1E', start);
        const std::string record = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::vector<std::string> fields;
        std::size_t f = 0;
        for (;;) {
            const std::size_t sep = record.find('\x1F', f);
            fields.push_back(record.substr(f, sep == std::string::npos ? std::string::npos : sep - f));
            if (sep == std::string::npos)
                break;
            f = sep + 1;
        }
        rows.push_back(fields);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return rows;
}

TEST(SqlBrowserRun, RealDatabaseListsWhatTheShellLists)
{
    const std::string fixture = sharedFixture("chinook.sqlite");
    if (fixture.empty())
        GTEST_SKIP() << "the shared fixtures are not beside this checkout";
    ASSERT_EQ(std::system("sqlite3 -version >/dev/null 2>&1"), 0) << "the sqlite3 shell is needed (scripts/deps.sh test)";
    TempDir dir;
    const std::string path = dir.file("chinook.sqlite");
    copyFixture(fixture, path);

    struct Case {
        const char *name;
        std::string sql;
    };
    const Case cases[] = {
        {"join of three tables",
         "select t.TrackId, t.Name, a.Title, ar.Name from Track t join Album a on a.AlbumId = t.AlbumId "
         "join Artist ar on ar.ArtistId = a.ArtistId order by t.TrackId"},
        {"reals", "select InvoiceLineId, UnitPrice, UnitPrice * Quantity, UnitPrice / 3 from InvoiceLine order by 1"},
        {"NULLs", "select CustomerId, Company, State, Fax from Customer order by CustomerId"},
        {"aggregate", "select BillingCountry, count(*), sum(Total), avg(Total), min(Total), max(Total) from Invoice "
                      "group by BillingCountry order by 1"},
    };
    CursorAnswerer dialogs;
    FormSession session;
    session.open(dialogs, path);
    dialogs.boxes.clear();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session.run(c.sql);
        EXPECT_TRUE(dialogs.boxes.empty());
        Rows shown = FormSession::cells(session->LISTDATA);
        shown.insert(shown.begin(), FormSession::headers(session->LISTDATA));
        const Rows expected = shellRows(path, c.sql);
        ASSERT_GT(expected.size(), 2u);
        EXPECT_EQ(shown.size(), expected.size());
        EXPECT_TRUE(shown == expected) << "first row shown: " << ::testing::PrintToString(shown.at(1))
                                       << ", by the shell: " << ::testing::PrintToString(expected.at(1));
    }
}

} // namespace
