// The table browser as a user drives it: select an object in LISTTBL, tap
// "List", "Field(s)" or "SQL", and look at the viewer, the column list and
// the schema text. Every database is made here from SQL text.
#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// A database made from SQL text, opened through "Find", with the table
// browser in front.
struct Browser {
    // The database file has to exist before session.open, and the menu choice comes last because
    // it works on the form that open has filled. The members below are already initialised when
    // this body runs, so path is usable here.
    explicit Browser(const std::string &sql)
    {
        makeDatabase(path, sql);
        session.open(dialogs, path);
        f()->MAINMENU1->CHOOSE(N3);
    }
    TFORM1 *f() const { return session.form(); }

    // Scans from the top and returns the first row whose column 0 equals the name, or -1 when
    // there is none. Tests look rows up again on every tap because "Apply" can move an object to
    // another row.
    int rowOf(const std::string &name) const
    {
        for (int r = 0; r < f()->LISTTBL->LVCOUNT(); ++r)
            if (f()->LISTTBL->LVGETITEMTEXT(r, 0) == name)
                return r;
        return -1;
    }
    // Selects the object as a tap would and taps the button through Qt.
    void tap(const std::string &name, TControl *button)
    {
        const int row = rowOf(name);
        // A failed ASSERT leaves only this function, which is why tap returns void. The calling
        // test goes on without the click, so its later checks may fail too; the name in the
        // message shows where it began.
        ASSERT_GE(row, 0) << name << " is not listed";
        FormSession::select(f()->LISTTBL, row);
        FormSession::click(button);
    }
    // A statement run through the data layer on the open connection.
    static void exec(const std::string &sql)
    {
        // The statement goes through the same QUERY the form uses, so it replaces the text a
        // handler left there. LISTTBL does not follow a schema change made this way until "Apply"
        // is tapped.
        QUERY->CLOSE();
        QUERY->SQL.CLEAR();
        QUERY->SQL.ADD(sql);
        QUERY->EXECSQL();
    }
    // The first child counts as the front one. The result is compared by address with LISTDETIL or
    // SQLTEXT to tell which of the two lies on top.
    TControl *frontOfTable() const { return f()->PNLTABLE->children().front(); }

    // The order of these members matters: path is built from dir, so dir must come first.
    // Destruction runs backwards, so session goes before dialogs, and both go before the directory
    // that holds the database file.
    TempDir dir;
    std::string path = dir.file("browse.db");
    CursorAnswerer dialogs;
    FormSession session;
};

// What the three handlers can change, taken at one moment.
struct Shown {
    // Lists and texts are held as copies, so a later click cannot alter a snapshot. The two
    // controls are held as pointers and compared by identity, which makes a snapshot meaningful
    // only for the Browser it came from.
    Names browseHeaders;
    Rows browse;
    Names detailHeaders;
    Rows detail;
    std::string text;
    TControl *top;
    TControl *frontOfTable;
    // expectSame leaves this field and the next one out, because a handler that fails still leaves
    // its own statement in QUERY. Tests that care compare them separately.
    std::string statement;
    bool isQueryOpen;
};

// The values fill Shown by position. The viewer and the column list have the same types, so
// swapping their entries would still compile and would only mislabel the differences.
Shown shown(const Browser &b)
{
    return {FormSession::headers(b.f()->LISTBROW), FormSession::cells(b.f()->LISTBROW),
            FormSession::headers(b.f()->LISTDETIL), FormSession::cells(b.f()->LISTDETIL),
            b.f()->SQLTEXT->GETCAPTION(), b.session.topPanel(), b.frontOfTable(),
            QUERY->SQL.TEXT(), QUERY->ACTIVE()};
}

// Uses EXPECT throughout, so one run reports every part that changed and not just the first. The
// text in what names the case, since a failure line here is shared by all callers.
void expectSame(const Shown &before, const Shown &after, const std::string &what)
{
    EXPECT_EQ(after.browseHeaders, before.browseHeaders) << what;
    EXPECT_EQ(after.browse, before.browse) << what;
    EXPECT_EQ(after.detailHeaders, before.detailHeaders) << what;
    EXPECT_EQ(after.detail, before.detail) << what;
    EXPECT_EQ(after.text, before.text) << what;
    EXPECT_EQ(after.top, before.top) << what;
    EXPECT_EQ(after.frontOfTable, before.frontOfTable) << what;
}

// One column of a list's cells (column 1 of a table_info listing: the names).
Names column(const Rows &rows, std::size_t index)
{
    Names values;
    // at() throws when a row has too few cells, so a short row fails the test instead of reading
    // past its end.
    for (const auto &row : rows)
        values.push_back(row.at(index));
    return values;
}

const Names kTableInfo = {"cid", "name", "type", "notnull", "dflt_value", "pk"};

// The button is a pointer to member, not a control, because each case builds a new form. It is
// resolved against that form with b.f()->*h.button.
struct Handler {
    const char *name;
    TControl *TFORM1::*button;
};
const Handler kHandlers[] = {
    {"List", &TFORM1::BUTTON7}, {"Field(s)", &TFORM1::BUTTON8}, {"SQL", &TFORM1::BUTTON9}};

TEST(TableBrowser, SelectionRuleOfAllThreeButtons)
{
    // The values tell the tables apart: a handler that wrongly took the first row would list {"1"}
    // for t instead of {"2", "3"} for u.
    const char *const twoTables = "CREATE TABLE t(a); INSERT INTO t VALUES (1);"
                                  "CREATE TABLE u(b, c); INSERT INTO u VALUES (2, 3);";
    // With nothing selected the outcome depends on the list: an empty one is passed over in
    // silence, while one with rows brings up the message. The two flags keep these cases apart.
    struct Case {
        const char *name;
        const char *sql;
        int select;      // row to select, -1 none
        bool hasMessage; // "Select one  from the list first"
        bool showsU;     // the handler worked on u, the selected last row
    };
    const Case cases[] = {
        {"empty list", "", -1, false, false},
        {"rows, none selected", twoTables, -1, true, false},
        {"a selection below the first row", twoTables, 1, false, true},
    };
    for (const auto &c : cases)
        for (const auto &h : kHandlers) {
            const std::string what = std::string(c.name) + " / " + h.name;
            // Each of the nine combinations gets its own database and form, so the count of boxes
            // and the contents of the viewer can only come from the single click below.
            Browser b(c.sql);
            if (c.select >= 0)
                FormSession::select(b.f()->LISTTBL, c.select);
            // Taken after the selection and right before the click, so any difference found later
            // is the handler's doing.
            const Shown before = shown(b);
            FormSession::click(b.f()->*h.button);

            // Checked for every combination, because a handler that returns early must put the
            // cursor back just like one that runs to its end.
            EXPECT_EQ(b.f()->FORM->CURSOR(), IDC_ARROW) << what;
            if (c.hasMessage) {
                // ASSERT, because the lines below index boxes[0]. A failure here ends the whole
                // test, including the cases still to come.
                ASSERT_EQ(b.dialogs.boxes.size(), 1u) << what;
                // The two blanks in the text and the blank at the end of the title are part of the
                // comparison, so tidying either string in the form breaks this test.
                EXPECT_EQ(b.dialogs.boxes[0].text, "Select one  from the list first") << what;
                EXPECT_EQ(b.dialogs.boxes[0].flags, 64u) << what; // MB_OK | MB_ICONINFORMATION
                EXPECT_EQ(b.dialogs.boxes[0].owner, nullptr) << what;
                EXPECT_EQ(b.dialogs.boxes[0].title, "Velotab Browser ") << what;
                // The busy cursor stays until the box is closed.
                EXPECT_EQ(b.dialogs.cursors[0], IDC_APPSTARTING) << what;
            } else {
                EXPECT_TRUE(b.dialogs.boxes.empty()) << what;
            }
            if (!c.showsU) {
                expectSame(before, shown(b), what);
                // expectSame does not look at the statement. Its being unchanged shows that the
                // handler gave up before it wrote anything to QUERY.
                EXPECT_EQ(QUERY->SQL.TEXT(), before.statement) << what;
                continue;
            }
            EXPECT_EQ(selectedRow(*b.f()->LISTTBL), 1) << what;
            if (h.button == &TFORM1::BUTTON7)
                EXPECT_EQ(FormSession::cells(b.f()->LISTBROW), (Rows{{"2", "3"}})) << what;
            else if (h.button == &TFORM1::BUTTON8)
                EXPECT_EQ(column(FormSession::cells(b.f()->LISTDETIL), 1), (Names{"b", "c"})) << what;
            else
                EXPECT_EQ(b.f()->SQLTEXT->GETCAPTION(), "CREATE TABLE u(b, c)") << what;
        }
}

// The rule is tested twice: first on objectKind alone, then through "List", where the statement
// left in QUERY shows which branch the text led to.
TEST(TableBrowser, TypeTextIsNormalisedBeforeItIsCompared)
{
    struct Case {
        const char *name;
        std::string typeText;
        // An empty kind stands for "neither" and does not predict what objectKind returns. For
        // "tables" any result passes as long as it is not "table" or "view".
        const char *kind; // "table", "view" or "" for neither
    };
    // Codes 1 to 32 count as blanks at either end, so "\x01View\x1f" becomes "view", while \x7f
    // stays and spoils the match. The last literal is split in two because B is a hex digit:
    // written in one piece, \x84 would swallow it.
    const Case cases[] = {
        {"small letters", "table", "table"},
        {"capitals", "TABLE", "table"},
        {"blanks around", " view ", "view"},
        {"control characters around", "\ttable\n", "table"},
        {"a longer word", "tables", ""},
        {"empty", "", ""},
        {"codes 1 and 31 trimmed, capitals lowered", "\x01View\x1f", "view"},
        {"DEL is no blank", "view\x7f", ""},
        {"a blank inside stays", "ta ble", ""},
        {"only ASCII capitals are lowered", "T\xC3\x84" "BLE", ""}, // TÄBLE
    };
    for (const auto &c : cases) {
        const std::string kind = objectKind(c.typeText);
        // Tests the first character of kind, so the empty string takes the else branch.
        if (*c.kind)
            EXPECT_EQ(kind, c.kind) << c.name;
        else
            EXPECT_TRUE(kind != "table" && kind != "view") << c.name << ": " << kind;
    }

    // Through "List": a row put into LISTTBL by hand, naming the view v. The
    // table branch queries v by its name, the view branch runs its
    // definition's own query, any other type queries nothing.
    for (const auto &c : cases) {
        // The table holds a single 1, so the view yields 10. The view is already listed under its
        // real type, and the row added below is a second one with the same name.
        Browser b("CREATE TABLE t(a); INSERT INTO t VALUES (1); CREATE VIEW v AS SELECT a * 10 AS ten FROM t;");
        // The returned row index is used directly. tap() would not do here, because rowOf stops at
        // the first row named v and could pick the one that was listed from the schema.
        const int row = b.f()->LISTTBL->LVITEMADD("v");
        b.f()->LISTTBL->LVSETITEMTEXT(row, 1, c.typeText);
        FormSession::select(b.f()->LISTTBL, row);
        // For an unknown type this text must still be in QUERY after the click, which shows that
        // no query was set up at all.
        const std::string before = QUERY->SQL.TEXT();
        FormSession::click(b.f()->BUTTON7);

        EXPECT_TRUE(b.dialogs.boxes.empty()) << c.name;
        // The viewer comes up for an unknown type as well, only without rows.
        EXPECT_EQ(b.session.topPanel(), b.f()->PNLBROW) << c.name;
        EXPECT_EQ(b.f()->FORM->CURSOR(), IDC_ARROW) << c.name;
        // A copy as std::string, so that the comparisons below look at the characters and not at
        // the addresses of two literals.
        const std::string kind = c.kind;
        if (kind == "table")
            EXPECT_EQ(QUERY->SQL.TEXT(), "SELECT * FROM \"v\"") << c.name;
        else if (kind == "view")
            EXPECT_EQ(QUERY->SQL.TEXT(), "SELECT a * 10 AS ten FROM t") << c.name;
        else
            EXPECT_EQ(QUERY->SQL.TEXT(), before) << c.name;
        // Both branches end in the same cell, since reading v by name and running its query both
        // compute 1 * 10. Only the statement checked above tells them apart.
        EXPECT_EQ(FormSession::cells(b.f()->LISTBROW), kind.empty() ? Rows{} : Rows{{"10"}}) << c.name;
    }
}

TEST(TableBrowser, NamesWithBlanksQuotesKeywordsAndOtherLetters)
{
    // Each table holds its own name as its one value, and the views read those tables or a
    // literal. A name quoted wrongly therefore shows up as an error or as another object's value.
    struct Case {
        const char *name;   // the object's name as LISTTBL shows it
        const char *create; // its CREATE statement, as stored
        const char *fill;   // its rows
    };
    // Inside double quotes a quote is doubled, so say "hi" is written "say ""hi""". The apostrophe
    // in it's is harmless there but ends a string literal early, so both ways of quoting a name
    // are covered.
    const Case cases[] = {
        {"my table", "CREATE TABLE \"my table\"(who)", "INSERT INTO \"my table\" VALUES ('my table')"},
        {"say \"hi\"", "CREATE TABLE \"say \"\"hi\"\"\"(who)", "INSERT INTO \"say \"\"hi\"\"\" VALUES ('say \"hi\"')"},
        {"it's", "CREATE TABLE \"it's\"(who)", "INSERT INTO \"it's\" VALUES ('it''s')"},
        {"select", "CREATE TABLE \"select\"(who)", "INSERT INTO \"select\" VALUES ('select')"},
        {"order", "CREATE TABLE [order](who)", "INSERT INTO [order] VALUES ('order')"},
        {"Größe 表", "CREATE TABLE \"Größe 表\"(who)", "INSERT INTO \"Größe 表\" VALUES ('Größe 表')"},
        {"my view", "CREATE VIEW \"my view\" AS SELECT 'my view' AS who", ""},
        {"\"quoted\" view", "CREATE VIEW \"\"\"quoted\"\" view\" AS SELECT who || '!' AS who FROM \"say \"\"hi\"\"\"", ""},
        {"o'view", "CREATE VIEW \"o'view\" AS SELECT who FROM \"it's\"", ""},
        {"group", "CREATE VIEW \"group\" AS SELECT who FROM \"select\" UNION ALL SELECT who FROM [order]", ""},
        {"Übersicht", "CREATE VIEW Übersicht AS SELECT who FROM \"Größe 表\"", ""},
    };
    // Matched to cases by index, so a new case needs its entry at the same place. The view group
    // unites two tables and is the only one with two rows; the exclamation mark comes from the
    // view that appends it.
    const Rows expected[] = {
        {{"my table"}}, {{"say \"hi\""}}, {{"it's"}}, {{"select"}}, {{"order"}}, {{"Größe 表"}},
        {{"my view"}}, {{"say \"hi\"!"}}, {{"it's"}}, {{"select"}, {"order"}}, {{"Größe 表"}},
    };
    std::string sql;
    // A view has no fill, which leaves an empty statement between two semicolons; SQLite skips it.
    for (const auto &c : cases)
        sql += std::string(c.create) + ";" + c.fill + ";";
    Browser b(sql);
    // Every object must be listed once and nothing else. Without this an object missing from the
    // list would first show up as a failed tap.
    ASSERT_EQ(b.f()->LISTTBL->LVCOUNT(), static_cast<int>(std::size(cases)));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        // All objects go through one form, one after another, so contents left over from the
        // object before would show up as a mismatch.
        b.tap(c.name, b.f()->BUTTON7);
        EXPECT_EQ(b.session.topPanel(), b.f()->PNLBROW) << c.name;
        EXPECT_EQ(FormSession::headers(b.f()->LISTBROW), Names{"who"}) << c.name;
        EXPECT_EQ(FormSession::cells(b.f()->LISTBROW), expected[i]) << c.name;
        // Leaves the viewer, so that the table browser is in front again before the next object is
        // selected there.
        FormSession::click(b.f()->BUTTON10);
        EXPECT_EQ(b.session.topPanel(), b.f()->PNLTABLE) << c.name;

        b.tap(c.name, b.f()->BUTTON8);
        EXPECT_EQ(column(FormSession::cells(b.f()->LISTDETIL), 1), Names{"who"}) << c.name;

        b.tap(c.name, b.f()->BUTTON9);
        EXPECT_EQ(b.f()->SQLTEXT->GETCAPTION(), c.create) << c.name;
    }
    EXPECT_TRUE(b.dialogs.boxes.empty());
}

TEST(TableBrowser, ViewsRunTheQueryOfTheirDefinition)
{
    // A view without a column list is read by running the SELECT after its AS. One with a column
    // list, or a temporary one, is read by name with SELECT *. The statement field pins which way
    // was taken, since the rows alone often cannot.
    struct Case {
        const char *name;
        const char *create;    // run when the database is made; temporary ones after it is opened
        bool isTemporary;
        Names headers;
        Rows rows;
        const char *statement; // what "List" ran
    };
    // The AS that starts the query has to be told from others: "y AS z" hides one in a quoted name
    // and the comment after it hides another. Running that view's own query would give the headers
    // a and c instead of x and "y AS z".
    const Case cases[] = {
        {"v", "CREATE VIEW v AS SELECT a, b FROM t", false, {"a", "b"}, {{"1", "x"}, {"2", "y"}}, "SELECT a, b FROM t"},
        {"aliases", "CREATE VIEW aliases AS SELECT a AS x, b AS y FROM t WHERE a > 1", false, {"x", "y"}, {{"2", "y"}},
         "SELECT a AS x, b AS y FROM t WHERE a > 1"},
        {"lower", "CREATE VIEW lower as SELECT b FROM t", false, {"b"}, {{"x"}, {"y"}}, "SELECT b FROM t"},
        {"broken line", "CREATE VIEW \"broken line\"\nAS SELECT a FROM t", false, {"a"}, {{"1"}, {"2"}},
         "SELECT a FROM t"},
        // A column list names the view's columns: the view is read by its
        // name, under those names.
        {"columns named", "CREATE VIEW \"columns named\" (x, \"y AS z\") /* (c) AS */ AS SELECT a, b AS c FROM t",
         false, {"x", "y AS z"}, {{"1", "x"}, {"2", "y"}}, "SELECT * FROM \"columns named\""},
        {"renamed", "CREATE VIEW renamed(first, second) AS SELECT a, b FROM t WHERE a > 1", false,
         {"first", "second"}, {{"2", "y"}}, "SELECT * FROM \"renamed\""},
        {"named as a string", "CREATE VIEW IF NOT EXISTS main.'named as a string' AS\n  SELECT b FROM t", false,
         {"b"}, {{"x"}, {"y"}}, "SELECT b FROM t"},
        {"tv", "CREATE TEMP VIEW tv AS SELECT b, a FROM t", true, {"b", "a"}, {{"x", "1"}, {"y", "2"}},
         "SELECT * FROM \"tv\""},
    };
    for (const auto &c : cases) {
        const std::string table = "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'x'), (2, 'y');";
        // A temporary view exists only in the connection that created it, so it cannot be part of
        // the file made beforehand. It is created below on the connection the form has open.
        Browser b(c.isTemporary ? table : table + c.create);
        if (c.isTemporary) {
            Browser::exec(c.create);
            FormSession::click(b.f()->BUTTON6); // "Apply" lists it
        }
        b.tap(c.name, b.f()->BUTTON7);
        EXPECT_TRUE(b.dialogs.boxes.empty()) << c.name;
        EXPECT_EQ(b.session.topPanel(), b.f()->PNLBROW) << c.name;
        EXPECT_EQ(FormSession::headers(b.f()->LISTBROW), c.headers) << c.name;
        EXPECT_EQ(FormSession::cells(b.f()->LISTBROW), c.rows) << c.name;
        EXPECT_EQ(QUERY->SQL.TEXT(), c.statement) << c.name;
        // The view's columns under "Field(s)", as for a table.
        FormSession::click(b.f()->BUTTON10);
        b.tap(c.name, b.f()->BUTTON8);
        EXPECT_EQ(column(FormSession::cells(b.f()->LISTDETIL), 1), c.headers) << c.name;
    }
}

TEST(TableBrowser, ListShowsEveryRecordInColumnsFiftyPixelsWide)
{
    // The table one mixes a text, a NULL and a real number in a single column, to show how each of
    // them is turned into cell text.
    Browser b("CREATE TABLE empty(p, q, r);"
              "CREATE TABLE one(v); INSERT INTO one VALUES ('a'), (NULL), (3.5);"
              "CREATE TABLE t(a); INSERT INTO t VALUES (7);");
    // A table without records: the header alone, and the viewer still comes up.
    b.tap("empty", b.f()->BUTTON7);
    EXPECT_EQ(b.session.topPanel(), b.f()->PNLBROW);
    EXPECT_EQ(FormSession::headers(b.f()->LISTBROW), (Names{"p", "q", "r"}));
    EXPECT_EQ(b.f()->LISTBROW->LVCOUNT(), 0);
    // The width and alignment are set even when no row follows, so the columns cannot depend on
    // the data.
    for (int col = 0; col < 3; ++col) {
        EXPECT_EQ(b.f()->LISTBROW->LVCOLWIDTH(col), 50);
        EXPECT_EQ(b.f()->LISTBROW->LVCOLALIGN(col), TTextAlign::taLeft);
    }
    EXPECT_EQ(b.f()->FORM->CURSOR(), IDC_ARROW);
    FormSession::click(b.f()->BUTTON10);

    // One column: item texts only, NULL as empty text.
    b.tap("one", b.f()->BUTTON7);
    // A NULL and an empty text look the same in the viewer; this list cannot tell them apart.
    EXPECT_EQ(FormSession::cells(b.f()->LISTBROW), (Rows{{"a"}, {""}, {"3.5"}}));
    FormSession::click(b.f()->BUTTON10);

    // After "Detail" filled the viewer with its two columns, "List" replaces
    // both columns and rows.
    b.f()->MAINMENU1->CHOOSE(N4);
    // One record with three fields. "Detail" turns it on its side, one row for each field, which
    // gives the two columns and three rows asserted below.
    b.session.run("SELECT 1 AS p, 2 AS q, 3 AS r");
    FormSession::select(b.f()->LISTDATA, 0);
    FormSession::click(b.f()->BUTTON3);
    ASSERT_EQ(b.session.topPanel(), b.f()->PNLBROW);
    // These two are ASSERTs because they set the stage: the viewer must hold more columns and rows
    // than t has, or leftovers could not be noticed.
    ASSERT_EQ(b.f()->LISTBROW->LVCOLCOUNT(), 2);
    ASSERT_EQ(b.f()->LISTBROW->LVCOUNT(), 3);
    FormSession::click(b.f()->BUTTON10);
    b.f()->MAINMENU1->CHOOSE(N3);
    b.tap("t", b.f()->BUTTON7);
    EXPECT_EQ(FormSession::headers(b.f()->LISTBROW), Names{"a"});
    EXPECT_EQ(FormSession::cells(b.f()->LISTBROW), (Rows{{"7"}}));
    EXPECT_EQ(b.f()->LISTBROW->LVCOLWIDTH(0), 50);
    // The selection in LISTTBL does not change; QUERY stays open at the end.
    EXPECT_EQ(selectedRow(*b.f()->LISTTBL), b.rowOf("t"));
    EXPECT_TRUE(QUERY->ACTIVE());
    // The fill reads to the last record and then leaves the query open at its end, not closed.
    EXPECT_TRUE(QUERY->EOF_());
    EXPECT_TRUE(b.dialogs.boxes.empty());
}

TEST(TableBrowser, FieldsShowsEveryFieldOfTableInfo)
{
    Browser b("CREATE TABLE three(id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', score REAL);"
              "CREATE TABLE single(only_one);");
    b.tap("three", b.f()->BUTTON8);
    EXPECT_EQ(FormSession::headers(b.f()->LISTDETIL), kTableInfo);
    // The default value is the expression as written, so the quotes around 'x' stay. The column id
    // has notnull 0 although it is the primary key, because SQLite reports only a declared NOT
    // NULL.
    EXPECT_EQ(FormSession::cells(b.f()->LISTDETIL), (Rows{{"0", "id", "INTEGER", "0", "", "1"},
                                                          {"1", "name", "TEXT", "1", "'x'", "0"},
                                                          {"2", "score", "REAL", "0", "", "0"}}));
    EXPECT_EQ(b.f()->LISTDETIL->LVCOLWIDTH(5), 50);
    EXPECT_EQ(b.session.topPanel(), b.f()->PNLTABLE);
    EXPECT_EQ(b.frontOfTable(), b.f()->LISTDETIL);

    // A second "Field(s)" replaces the rows and the columns.
    b.tap("single", b.f()->BUTTON8);
    EXPECT_EQ(FormSession::headers(b.f()->LISTDETIL), kTableInfo);
    // A column declared without a type has an empty type cell, and a missing default, which is
    // NULL, is empty as well.
    EXPECT_EQ(FormSession::cells(b.f()->LISTDETIL), (Rows{{"0", "only_one", "", "0", "", "0"}}));
    EXPECT_EQ(b.f()->FORM->CURSOR(), IDC_ARROW);
    EXPECT_TRUE(b.dialogs.boxes.empty());
}

TEST(TableBrowser, SqlShowsTheStoredCreateText)
{
    struct Case {
        const char *name;
        const char *object;
        std::string text; // what SQLTEXT gives back: CR LF between lines
    };
    // A lone line feed is shown as CR LF, and a stored CR LF stays one pair without gaining a
    // second CR. SQLite stores a temporary table's text without the word TEMP, hence "CREATE TABLE
    // tt(z)".
    const Case cases[] = {
        {"a table with an index and a trigger", "t", "CREATE TABLE t(a, b)"},
        {"line breaks as stored", "lines", "CREATE TABLE lines(\r\n  a,\r\n\r\n  b -- note\r\n)"},
        {"CR LF as stored", "crlf", "CREATE TABLE crlf(\r\n  a\r\n)"},
        {"a view", "v", "CREATE VIEW v AS SELECT a FROM t"},
        {"a temporary table", "tt", "CREATE TABLE tt(z)"},
        {"a row in neither schema table", "ghost", ""},
    };
    // The indexes and the trigger belong to t and have rows of their own in the schema table. The
    // text shown must be that of the table itself, not of an entry attached to it.
    Browser b("CREATE TABLE t(a, b); CREATE INDEX t_a ON t(a); CREATE UNIQUE INDEX t_b ON t(b);"
              "CREATE TRIGGER t_ins AFTER INSERT ON t BEGIN SELECT 1; END;"
              "CREATE TABLE lines(\n  a,\n\n  b -- note\n);"
              "CREATE TABLE crlf(\r\n  a\r\n);"
              "CREATE VIEW v AS SELECT a FROM t;");
    Browser::exec("CREATE TEMP TABLE tt(z)");
    FormSession::click(b.f()->BUTTON6);
    // Added after "Apply", because "Apply" reads the list from the database again and would drop a
    // row that has no object behind it.
    b.f()->LISTTBL->LVSETITEMTEXT(b.f()->LISTTBL->LVITEMADD("ghost"), 1, "table");

    for (const auto &c : cases) {
        // A marker that each tap must overwrite. Without it the empty text expected for ghost
        // could not be told from a handler that did nothing.
        b.f()->SQLTEXT->SETCAPTION("before");
        b.tap(c.object, b.f()->BUTTON9);
        EXPECT_EQ(b.f()->SQLTEXT->GETCAPTION(), c.text) << c.name;
        EXPECT_EQ(b.frontOfTable(), b.f()->SQLTEXT) << c.name;
        EXPECT_EQ(b.session.topPanel(), b.f()->PNLTABLE) << c.name;
        EXPECT_EQ(b.f()->FORM->CURSOR(), IDC_ARROW) << c.name;
    }
    EXPECT_TRUE(b.dialogs.boxes.empty());
}

// "Field(s)" and "SQL" share one panel, and each raises its own control over the other. Neither
// clears what the other shows, so the covered one keeps its contents.
TEST(TableBrowser, TheLastOfFieldsAndSqlLiesInFront)
{
    Browser b("CREATE TABLE t(a);");
    b.tap("t", b.f()->BUTTON8);
    b.tap("t", b.f()->BUTTON9);
    EXPECT_EQ(b.frontOfTable(), b.f()->SQLTEXT);
    b.tap("t", b.f()->BUTTON8);
    EXPECT_EQ(b.frontOfTable(), b.f()->LISTDETIL);
    // Both still hold what they were given.
    EXPECT_EQ(b.f()->SQLTEXT->GETCAPTION(), "CREATE TABLE t(a)");
    EXPECT_EQ(b.f()->LISTDETIL->LVCOUNT(), 1);
    EXPECT_EQ(b.session.topPanel(), b.f()->PNLTABLE);
}

// SQLite's own error text for a statement, from a connection of its own.
std::string sqliteError(const std::string &path, const std::string &sql)
{
    // queryColumn reports a failure by throwing, and the message it carries is the text the form
    // is expected to show. Asking over a separate connection leaves the form's QUERY as it is.
    try {
        queryColumn(path, sql);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    // Reached only when the statement succeeds. The caller asserts against this text, so a case
    // that no longer fails is noticed.
    return "(no error)";
}

TEST(TableBrowser, AFailingObjectShowsSqliteTextAndChangesNothingElse)
{
    // A view whose table is gone, a virtual table of a module this SQLite
    // does not have, written into the schema by hand, and a view whose
    // second row fails.
    const char *const sql = "CREATE TABLE t(a); INSERT INTO t VALUES (1);"
                            "CREATE TABLE n(x); INSERT INTO n VALUES (1), (-9223372036854775807 - 1), (3);"
                            "CREATE VIEW overflow AS SELECT abs(x) AS v FROM n;"
                            "CREATE TABLE gone(x); CREATE VIEW broken AS SELECT x FROM gone; DROP TABLE gone;"
                            "CREATE TABLE vt(a); PRAGMA writable_schema=ON;"
                            "UPDATE sqlite_master SET sql = 'CREATE VIRTUAL TABLE vt USING nosuchmodule(a)', rootpage = 0"
                            " WHERE name = 'vt';";
    struct Case {
        const char *name;
        const char *object;
        TControl *TFORM1::*button;
        const char *statement; // the statement that fails, left in QUERY
        const char *sqlText;   // what "SQL" still shows of the object
        // Empty when the statement fails on opening, before the viewer is touched. For overflow
        // the open succeeds and row 1 is read, then abs() of the smallest 64-bit integer fails, as
        // its positive value does not fit.
        Names headers;         // a fill that fails in the middle: the viewer's new headers, and no rows
    };
    const Case cases[] = {
        {"List of a view over a dropped table", "broken", &TFORM1::BUTTON7, "SELECT x FROM gone",
         "CREATE VIEW broken AS SELECT x FROM gone", {}},
        {"Field(s) of a view over a dropped table", "broken", &TFORM1::BUTTON8, "PRAGMA table_info(\"broken\")",
         "CREATE VIEW broken AS SELECT x FROM gone", {}},
        {"List of a virtual table without its module", "vt", &TFORM1::BUTTON7, "SELECT * FROM \"vt\"",
         "CREATE VIRTUAL TABLE vt USING nosuchmodule(a)", {}},
        {"Field(s) of a virtual table without its module", "vt", &TFORM1::BUTTON8, "PRAGMA table_info(\"vt\")",
         "CREATE VIRTUAL TABLE vt USING nosuchmodule(a)", {}},
        // Its first row is in the list when the second fails: no part of the
        // rows may pass for all of them.
        {"List of a view whose second row fails", "overflow", &TFORM1::BUTTON7, "SELECT abs(x) AS v FROM n",
         "CREATE VIEW overflow AS SELECT abs(x) AS v FROM n", {"v"}},
    };
    for (const auto &c : cases) {
        // The failing objects live beside the sound tables t and n, so the same connection can be
        // shown to work before and after the failure.
        Browser b(sql);
        const std::string error = sqliteError(b.path, c.statement);
        ASSERT_NE(error, "(no error)") << c.name;
        // Something in every place a failure must leave alone.
        b.tap("t", b.f()->BUTTON7);
        // Back to the table browser before the snapshot, so that a failing "List" which still
        // raised the viewer would be caught as a changed top panel.
        FormSession::click(b.f()->BUTTON10);
        b.tap("t", b.f()->BUTTON8);
        // "SQL" comes last and puts SQLTEXT in front. A failing "Field(s)" that raised its list
        // anyway would then change the front control.
        b.tap("t", b.f()->BUTTON9);
        const Shown before = shown(b);
        // With an empty viewer, "unchanged" would prove nothing, since a cleared list would look
        // the same.
        ASSERT_FALSE(before.browse.empty()) << c.name;

        b.tap(c.object, b.f()->*c.button);
        ASSERT_EQ(b.dialogs.boxes.size(), 1u) << c.name;
        EXPECT_EQ(b.dialogs.boxes[0].text, error) << c.name;
        EXPECT_EQ(b.dialogs.boxes[0].title, "Velotab Browser ") << c.name;
        // A failure carries the warning icon, whereas the request to select a row carries the
        // information icon.
        EXPECT_EQ(b.dialogs.boxes[0].flags, MB_OK | MB_ICONWARNING) << c.name;
        // The busy cursor is already gone when the error box appears, unlike with the request to
        // select a row, which is shown while it is still set.
        EXPECT_EQ(b.dialogs.cursors[0], IDC_ARROW) << c.name;
        EXPECT_EQ(b.f()->FORM->CURSOR(), IDC_ARROW) << c.name;
        Shown expected = before;
        // A fill that breaks off has already replaced the columns, so new headers and no rows are
        // expected. The top panel is still the old one, so the viewer must not come up.
        if (!c.headers.empty()) {
            expected.browseHeaders = c.headers;
            expected.browse.clear();
        }
        expectSame(expected, shown(b), c.name);
        // A failing open leaves QUERY closed; a failing row ends its result.
        EXPECT_EQ(QUERY->ACTIVE(), !c.headers.empty()) << c.name;
        // If QUERY is still open, it must stand at its end, so nothing can read on past the failed
        // row.
        EXPECT_TRUE(!QUERY->ACTIVE() || QUERY->EOF_()) << c.name;
        EXPECT_EQ(QUERY->SQL.TEXT(), c.statement) << c.name;

        // Its stored text is still there, and the next object works.
        b.tap(c.object, b.f()->BUTTON9);
        EXPECT_EQ(b.f()->SQLTEXT->GETCAPTION(), c.sqlText) << c.name;
        b.tap("t", b.f()->BUTTON8);
        EXPECT_EQ(column(FormSession::cells(b.f()->LISTDETIL), 1), Names{"a"}) << c.name;
        EXPECT_EQ(b.frontOfTable(), b.f()->LISTDETIL) << c.name;
        b.tap("t", b.f()->BUTTON7);
        EXPECT_EQ(b.session.topPanel(), b.f()->PNLBROW) << c.name;
        EXPECT_EQ(FormSession::cells(b.f()->LISTBROW), (Rows{{"1"}})) << c.name;
        // Still the one box from the failure; the three taps after it raised none.
        EXPECT_EQ(b.dialogs.boxes.size(), 1u) << c.name;
    }
}

TEST(TableBrowser, ApplyReadsTheListAgainAndKeepsTheSelectionByName)
{
    struct Case {
        const char *name;
        const char *select;   // "" for none
        const char *selected; // after "Apply"; "" for none
        const char *text;     // what "SQL" then shows
    };
    const Case cases[] = {
        {"a row that moved down", "w", "w", "CREATE VIEW w AS SELECT a FROM t"},
        {"a row that stays in place", "t", "t", "CREATE TABLE t(a)"},
        {"a dropped object", "v", "", ""},
        {"no selection", "", "", ""},
    };
    for (const auto &c : cases) {
        Browser b("CREATE TABLE t(a); CREATE VIEW v AS SELECT a FROM t; CREATE VIEW w AS SELECT a FROM t;");
        // Fixes the starting counts, so the values after "Apply" are known to be changes: tables
        // go from 1 to 2 and views from 2 to 1.
        ASSERT_EQ(b.f()->LBLDBLOC6->GETCAPTION(), "Table = 1");
        ASSERT_EQ(b.f()->LBLDBLOC7->GETCAPTION(), "View = 2");
        if (*c.select)
            FormSession::select(b.f()->LISTTBL, b.rowOf(c.select));
        // Both changes go past the form, whose list is out of date until "Apply". The new table
        // sorts before t, so an old row index can no longer be relied on.
        Browser::exec("CREATE TABLE a(x)");
        Browser::exec("DROP VIEW v");
        FormSession::click(b.f()->BUTTON6);

        EXPECT_TRUE(b.dialogs.boxes.empty()) << c.name;
        EXPECT_EQ(FormSession::cells(b.f()->LISTTBL), (Rows{{"a", "table"}, {"t", "table"}, {"w", "view"}})) << c.name;
        EXPECT_EQ(b.f()->LBLDBLOC6->GETCAPTION(), "Table = 2") << c.name;
        EXPECT_EQ(b.f()->LBLDBLOC7->GETCAPTION(), "View = 1") << c.name;
        EXPECT_EQ(b.f()->LBLDBLOC1->GETCAPTION(), "Status = Connected") << c.name;
        // rowOf runs on the new list, so for t the expected row is 1, behind the new table a. A
        // dropped object leaves no selection at all, not a neighbour that happens to take its row.
        EXPECT_EQ(selectedRow(*b.f()->LISTTBL), *c.selected ? b.rowOf(c.selected) : -1) << c.name;
        EXPECT_EQ(b.f()->FORM->CURSOR(), IDC_ARROW) << c.name;
        // What a tap on the kept selection shows is that object.
        if (*c.selected) {
            FormSession::click(b.f()->BUTTON9);
            EXPECT_EQ(b.f()->SQLTEXT->GETCAPTION(), c.text) << c.name;
        }
    }
}

TEST(TableBrowser, ApplyWithoutADatabaseOrWithALostConnection)
{
    {
        // The inner block ends the first form before the second part opens another one.
        CursorAnswerer dialogs;
        FormSession s;
        // There is no database to open here, so the panel is raised directly instead of through
        // Browser.
        s->PNLTABLE->BRINGTOFRONT();
        FormSession::click(s->BUTTON6);
        // With no database ever opened "Apply" does nothing and says nothing, in contrast to the
        // lost connection below.
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(s->LISTTBL->LVCOUNT(), 0);
        EXPECT_EQ(s->FORM->CURSOR(), IDC_ARROW);
    }
    // The connection gone under the window: the failure is shown like any
    // other, and the list keeps its rows and its selection.
    Browser b("CREATE TABLE t(a); CREATE TABLE u(b);");
    FormSession::select(b.f()->LISTTBL, 1);
    // Closes the connection behind the form's back, so the form still shows a list and a selection
    // that it believes to be current.
    SQL3CONN->CLOSE();
    FormSession::click(b.f()->BUTTON6);
    ASSERT_EQ(b.dialogs.boxes.size(), 1u);
    EXPECT_EQ(b.dialogs.boxes[0].text, "the database is not connected");
    EXPECT_EQ(b.dialogs.boxes[0].title, "Velotab Browser ");
    // The old rows must outlive a read that fails, so they may not be thrown away for good before
    // the new list has been obtained.
    EXPECT_EQ(FormSession::cells(b.f()->LISTTBL), (Rows{{"t", "table"}, {"u", "table"}}));
    EXPECT_EQ(selectedRow(*b.f()->LISTTBL), 1);
    EXPECT_EQ(b.f()->FORM->CURSOR(), IDC_ARROW);
}

// A real database that no test made, with two views added to its copy.
TEST(TableBrowser, EveryObjectOfChinookListsDescribesAndShowsItsText)
{
    const std::string fixture = sharedFixture("chinook.sqlite");
    // The test is skipped, not failed, when the fixture cannot be found.
    if (fixture.empty())
        GTEST_SKIP() << "the shared fixtures are not beside this checkout";
    TempDir dir;
    const std::string path = dir.file("chinook.sqlite");
    // The views are written into a copy, so the shared fixture stays as it is for other users.
    copyFixture(fixture, path);
    makeDatabase(path, "CREATE VIEW \"Track Details\" AS SELECT t.Name AS Track, a.Title AS Album, g.Name AS Genre"
                       " FROM Track t JOIN Album a ON a.AlbumId = t.AlbumId JOIN Genre g ON g.GenreId = t.GenreId;"
                       "CREATE VIEW SalesByCountry AS SELECT BillingCountry, count(*) AS Invoices, sum(Total) AS Total\n"
                       "FROM Invoice GROUP BY BillingCountry;");
    CursorAnswerer dialogs;
    FormSession s;
    s.open(dialogs, path);
    s->MAINMENU1->CHOOSE(N3);
    EXPECT_EQ(s->LBLDBLOC6->GETCAPTION(), "Table = 11");
    EXPECT_EQ(s->LBLDBLOC7->GETCAPTION(), "View = 2");
    // ASSERT, because the loop runs over the rows: with an empty list it would pass without
    // checking anything. The 13 are the 11 tables and the two views.
    ASSERT_EQ(s->LISTTBL->LVCOUNT(), 13);

    for (int row = 0; row < s->LISTTBL->LVCOUNT(); ++row) {
        const std::string name = s->LISTTBL->LVGETITEMTEXT(row, 0);
        // The names are put between quotes without doubling any inside them. That is enough here,
        // where a blank is the only special character in a name.
        const std::string quoted = "\"" + name + "\"";
        const std::string literal = "'" + name + "'";
        const Names columns = queryColumn(path, "SELECT name FROM pragma_table_info(" + literal + ")");
        ASSERT_FALSE(columns.empty()) << name;

        FormSession::select(s->LISTTBL, row);
        FormSession::click(s->BUTTON7);
        EXPECT_EQ(s.topPanel(), s->PNLBROW) << name;
        EXPECT_EQ(FormSession::headers(s->LISTBROW), columns) << name;
        EXPECT_EQ(std::to_string(s->LISTBROW->LVCOUNT()), queryColumn(path, "SELECT count(*) FROM " + quoted).at(0))
            << name;
        // queryColumn returns the first column of the result, which is compared with the viewer's
        // first column row by row, order included.
        Names first = queryColumn(path, "SELECT * FROM " + quoted);
        // queryColumn writes a NULL as the word NULL while the viewer shows it as empty text, so
        // the two are brought into line before comparing.
        for (auto &value : first)
            if (value == "NULL")
                value.clear();
        EXPECT_EQ(column(FormSession::cells(s->LISTBROW), 0), first) << name;
        FormSession::click(s->BUTTON10);

        FormSession::click(s->BUTTON8);
        EXPECT_EQ(FormSession::headers(s->LISTDETIL), kTableInfo) << name;
        EXPECT_EQ(column(FormSession::cells(s->LISTDETIL), 1), columns) << name;

        FormSession::click(s->BUTTON9);
        const std::string stored = queryColumn(path, "SELECT sql FROM sqlite_master WHERE name = " + literal).at(0);
        std::string text;
        // Mirrors the line breaks SQLTEXT gives back. It expects text stored with lone line feeds,
        // as in the second view, since a CR already in front of one would be doubled.
        for (const char ch : stored)
            text += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        EXPECT_EQ(s->SQLTEXT->GETCAPTION(), text) << name;
        EXPECT_EQ(s->FORM->CURSOR(), IDC_ARROW) << name;
    }
    // Checked once at the end: no object may have raised a box at any step of the loop.
    EXPECT_TRUE(dialogs.boxes.empty());
}

} // namespace
