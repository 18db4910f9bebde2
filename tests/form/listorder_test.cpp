// "List" of a table or view gives exactly the rows of SELECT * FROM it, cell
// by cell and in the same order, whatever the file's rowids look like: far
// apart or at both ends of the 64-bit range, hidden behind columns named like
// them, or absent (WITHOUT ROWID, a view, a virtual table), in a WAL file,
// made by the user's own pending writes, or while another program appends.
#include "support/testsupport.h"

#include "data/globals.h"
#include "data/sqldb.h"
#include "data/sqlquote.h"
#include "data/valuetext.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"
#include "store/liststore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

struct OrderCase {
    const char *name;
    std::string schema; // the making of the file
    // Run, after the making, on a connection of the test's that stays open
    // through the lists: in a WAL file its commits stay in the WAL.
    std::string kept;
    // Two queries whose rows must differ for the file to be what it is made
    // for: SELECT * of it gives its rows in another order than its key's.
    std::string scan, keyOrder;
};

const std::vector<OrderCase> kCases = {
    {"RowidsAtBothEndsAndFarApart",
     "CREATE TABLE t(label);"
     "INSERT INTO t(rowid, label) VALUES (9223372036854775807, 'max'), (0, 'zero'), (-9223372036854775808, 'min'),"
     " (1, 'one'), (9223372036854775806, 'max - 1'), (-1, 'minus one'), (-9223372036854775807, 'min + 1'),"
     " (4611686018427387904, '2^62'), (-4611686018427387904, '-2^62'), (1000000000000, 'a million million');"
     "CREATE TABLE ends(id INTEGER PRIMARY KEY, v);"
     "INSERT INTO ends VALUES (9223372036854775807, 'last'), (-9223372036854775808, 'first');"
     "CREATE TABLE negative(id INTEGER PRIMARY KEY, v);"
     "INSERT INTO negative VALUES (-3, 'c'), (-9223372036854775808, 'a'), (-2, 'd'), (-4611686018427387904, 'b');",
     "", "", ""},
    {"EmptyAndOneRow",
     "CREATE TABLE empty(a, b);"
     "CREATE TABLE single(id INTEGER PRIMARY KEY, v); INSERT INTO single VALUES (9223372036854775807, 'alone');"
     "CREATE TABLE emptied(id INTEGER PRIMARY KEY, v); INSERT INTO emptied VALUES (1, 'x'), (2, 'y');"
     "DELETE FROM emptied;",
     "", "", ""},
    {"IntegerPrimaryKeyWithGapsAfterDeletes",
     "CREATE TABLE p(id INTEGER PRIMARY KEY, v TEXT);"
     "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 5000)"
     " INSERT INTO p SELECT i, 'v' || i FROM c;"
     "DELETE FROM p WHERE (id * 7919) % 11 < 4;"
     "DELETE FROM p WHERE id BETWEEN 1000 AND 3999;"
     "DELETE FROM p WHERE id <= 10;"
     "INSERT INTO p VALUES (1000000000, 'far'), (2000, 'back in the gap'), (-7, 'below');"
     "CREATE TABLE a(id INTEGER PRIMARY KEY AUTOINCREMENT, v);"
     "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 300)"
     " INSERT INTO a(v) SELECT i * i FROM c;"
     "DELETE FROM a WHERE id < 50 OR id > 250 OR id % 10 = 3;"
     "INSERT INTO a(v) VALUES ('after the deletes');",
     "", "", ""},
    {"OneHugeRowAmongSmallOnes",
     "CREATE TABLE h(id INTEGER PRIMARY KEY, body);"
     "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 40)"
     " INSERT INTO h SELECT i * 10, 'small ' || i FROM c;"
     "INSERT INTO h VALUES (205, hex(randomblob(3000000)));"
     "INSERT INTO h VALUES (100000, randomblob(2000000));"
     "CREATE TABLE k(a, b); INSERT INTO k VALUES (1, 'before');"
     "INSERT INTO k VALUES (replace(printf('%.*c', 4000000, 'x'), 'xx', 'ab'), x'00ff00');"
     "INSERT INTO k VALUES (3, 'after');",
     "", "", ""},
    {"ColumnsNamedLikeTheRowid",
     // A column named rowid, oid or _rowid_ takes that name from the rowid;
     // with all three taken the rowid has no name left at all.
     "CREATE TABLE r(rowid TEXT, v);"
     "INSERT INTO r(oid, rowid, v) VALUES (30, 'a', 'third'), (10, 'c', 'first'), (20, 'b', 'second'),"
     " (-5, NULL, 'before all'), (40, -100, 'last');"
     "CREATE TABLE o(oid INTEGER, _rowid_ TEXT, v);"
     "INSERT INTO o(rowid, oid, _rowid_, v) VALUES (3, 1, 'z', 'third'), (1, 3, 'x', 'first'), (2, 2, 'y', 'second');"
     "CREATE TABLE hidden(rowid, oid, _rowid_);"
     "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 20)"
     " INSERT INTO hidden SELECT 100 - i, -i, 'n' || (100 - i) FROM c;"
     "DELETE FROM hidden WHERE oid IN (-4, -5, -17);"
     "CREATE TABLE alias(rowid INTEGER PRIMARY KEY, v); INSERT INTO alias VALUES (9, 'i'), (-9, 'h'), (0, 'z');",
     "", "SELECT * FROM r", "SELECT * FROM r ORDER BY rowid"},
    {"WithoutRowid",
     "CREATE TABLE w(k TEXT PRIMARY KEY, v) WITHOUT ROWID;"
     "INSERT INTO w VALUES ('m', 1), ('b', 2), ('z', 3), ('a', 4), ('B', 5);"
     "CREATE TABLE w2(a INT, b TEXT, c, PRIMARY KEY(a, b DESC)) WITHOUT ROWID;"
     "INSERT INTO w2 VALUES (2, 'x', 1), (1, 'a', 2), (2, 'y', 3), (1, 'b', 4), (-9223372036854775808, 'm', 5);",
     "", "SELECT * FROM w2", "SELECT * FROM w2 ORDER BY a, b"},
    {"CoveringIndex",
     // A rowid table is scanned as a table: its rows come in rowid order,
     // not in the order of its index. A WITHOUT ROWID table with an index
     // that covers it is scanned through that index: in the order of v.
     "CREATE TABLE t(a); CREATE INDEX ti ON t(a);"
     "INSERT INTO t VALUES (5), (3), (9), (1), (7), (NULL), ('text'), (x'00'), (2.5);"
     "CREATE TABLE wi(k PRIMARY KEY, v) WITHOUT ROWID; CREATE INDEX wiv ON wi(v);"
     "INSERT INTO wi VALUES (1, 50), (2, 30), (3, 90), (4, 10), (5, NULL), (6, 'b'), (7, 'a');"
     "ANALYZE;",
     "", "SELECT * FROM wi", "SELECT * FROM wi ORDER BY k"},
    {"ViewsWithTheirOwnOrder",
     "CREATE TABLE t(x, y);"
     "INSERT INTO t(rowid, x, y) VALUES (5, 3, 'c'), (1, 9, 'i'), (9, 1, 'a'), (3, 5, 'e'), (7, 7, 'g'), (2, 2, 'b');"
     "CREATE VIEW down AS SELECT * FROM t ORDER BY x DESC;"
     "CREATE VIEW page AS SELECT * FROM t ORDER BY x LIMIT 3 OFFSET 2;"
     "CREATE VIEW head AS SELECT y, x FROM t LIMIT 4 OFFSET 1;"
     "CREATE VIEW bothends AS SELECT rowid AS r, * FROM t WHERE rowid IN (SELECT max(rowid) FROM t UNION"
     " SELECT min(rowid) FROM t) ORDER BY r DESC;",
     "", "", ""},
    {"Fts5",
     "CREATE VIRTUAL TABLE f USING fts5(a, b);"
     "INSERT INTO f(rowid, a, b) VALUES (30, 'thirty', 'x'), (-5, 'minus five', 'y'), (7, 'seven', NULL),"
     " (9223372036854775807, 'max', 'z'), (-9223372036854775808, 'min', 'w'), (1000, 'thousand', 'v');"
     "DELETE FROM f WHERE rowid = 7;"
     "UPDATE f SET b = 'changed' WHERE rowid = 30;",
     "", "", ""},
    {"RTree",
     // A scan of an R*Tree walks its nodes: not in the order of id.
     "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1, y0, y1);"
     "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 300)"
     " INSERT INTO r SELECT 1000 + (i * 7919) % 300, i, i + 1.5, -i, 0 FROM c;"
     "DELETE FROM r WHERE id % 13 = 0;",
     "", "SELECT * FROM r", "SELECT * FROM r ORDER BY id"},
    {"WalFile",
     "PRAGMA journal_mode=WAL;"
     "CREATE TABLE t(id INTEGER PRIMARY KEY, v);"
     "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 2000)"
     " INSERT INTO t SELECT i, 'in the file ' || i FROM c;",
     "PRAGMA wal_autocheckpoint=0;"
     "WITH RECURSIVE c(i) AS (SELECT 2001 UNION ALL SELECT i + 1 FROM c WHERE i < 3000)"
     " INSERT INTO t SELECT i, 'in the WAL ' || i FROM c;"
     "DELETE FROM t WHERE id % 7 = 0;"
     "UPDATE t SET v = 'changed in the WAL' WHERE id % 100 = 1;"
     "INSERT INTO t VALUES (-9223372036854775808, 'first'), (9223372036854775807, 'last');"
     "CREATE TABLE later(a); INSERT INTO later VALUES (3), (1), (2);"
     "CREATE VIEW tail AS SELECT * FROM t ORDER BY id DESC LIMIT 5;",
     "", ""},
};

void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }

void exec(sqlite3 *db, const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

struct CloseDb {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

Db openDb(const std::string &path, int flags)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    Db owned(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    return owned;
}

std::string cut(const std::string &cell)
{
    const std::string head = cell.size() > 60 ? cell.substr(0, 60) + "..." : cell;
    return "\"" + head + "\" (" + std::to_string(cell.size()) + " bytes)";
}

// Where the listed rows differ from the expected ones, or empty text when
// they are the same: the first cell that differs (row 0 is the header), long
// texts cut, or the counts.
std::string difference(const Rows &listed, const Rows &expected)
{
    for (std::size_t r = 0; r < std::min(listed.size(), expected.size()); ++r) {
        if (listed[r].size() != expected[r].size())
            return "row " + std::to_string(r) + " has " + std::to_string(listed[r].size()) + " cells, not " +
                   std::to_string(expected[r].size());
        for (std::size_t c = 0; c < listed[r].size(); ++c)
            if (listed[r][c] != expected[r][c])
                return "row " + std::to_string(r) + ", column " + std::to_string(c) + ": " + cut(listed[r][c]) +
                       " where " + cut(expected[r][c]) + " was expected";
    }
    if (listed.size() != expected.size())
        return std::to_string(listed.size()) + " rows with the header, not " + std::to_string(expected.size());
    return {};
}

std::vector<std::string> texts(const ScriptedAnswerer &dialogs)
{
    std::vector<std::string> all;
    for (const MessageBoxCall &b : dialogs.boxes)
        all.push_back(b.text);
    return all;
}

// How "List" reads a table, for the length of a test: by one connection,
// or in parts by four, however few rows the table has.
const char *readingName(bool inParts) { return inParts ? "read in parts" : "read by one connection"; }

class ListOrder : public ::testing::TestWithParam<OrderCase> {};

// Every table and view of the file, its virtual tables' own tables too.
TEST_P(ListOrder, GivesTheRowsOfASerialRead)
{
    const OrderCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("order.db");
    makeDatabase(path, c.schema);
    Db keeper;
    if (!c.kept.empty()) {
        keeper = openDb(path, SQLITE_OPEN_READWRITE);
        exec(keeper.get(), c.kept);
    }
    if (!c.scan.empty()) {
        ASSERT_NE(plainRows(path, c.scan), plainRows(path, c.keyOrder)) << "the file shows its own order";
    }

    for (const bool inParts : {false, true}) {
        SCOPED_TRACE(readingName(inParts));
        const TableReading reading(inParts);
        ScriptedAnswerer dialogs;
        FormSession session;
        TFORM1 *f = session.form();
        session.open(dialogs, path);
        ASSERT_TRUE(CONNECT);
        const Rows objects = FormSession::cells(f->LISTTBL);
        ASSERT_FALSE(objects.empty());
        for (const auto &object : objects) {
            const std::string &name = object[0];
            SCOPED_TRACE(name);
            session.onObject(name, f->BUTTON7);
            EXPECT_EQ(session.topPanel(), f->PNLBROW);
            const Rows expected = plainRows(path, "SELECT * FROM " + quoteIdentifier(name));
            EXPECT_EQ(difference(FormSession::shown(f->LISTBROW), expected), "");
            FormSession::click(f->BUTTON10);
        }
        EXPECT_EQ(texts(dialogs), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ListOrder, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The user's own writes, pending until COMMIT, and the user's temporary
// table and view are on the program's connection alone: another connection
// to the file sees none of them, and List shows them all.
TEST(ListOrderPending, ShowsTheUsersOwnWritesAndTemporaryObjects)
{
    const TableReading reading(true); // which, with a write pending, reads by one connection
    TempDir dir;
    const std::string path = dir.file("pending.db");
    makeDatabase(path, "CREATE TABLE t(id INTEGER PRIMARY KEY, v);"
                       "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (10, 'j');");
    ScriptedAnswerer dialogs;
    FormSession session;
    TFORM1 *f = session.form();
    session.open(dialogs, path);
    ASSERT_TRUE(CONNECT);
    f->MAINMENU1->CHOOSE(N4);
    for (const char *sql : {"INSERT INTO t VALUES (5, 'e')", "INSERT INTO t VALUES (-9223372036854775808, 'min')",
                            "INSERT INTO t VALUES (9223372036854775807, 'max')", "DELETE FROM t WHERE id = 2",
                            "UPDATE t SET v = 'J' WHERE id = 10", "CREATE TEMP TABLE scratch(a, b)",
                            "INSERT INTO scratch(rowid, a, b) VALUES (7, 2, 'two'), (-7, 1, 'one'), (0, 3, NULL)",
                            "CREATE TEMP VIEW backwards AS SELECT * FROM t ORDER BY id DESC"})
        session.run(sql);
    EXPECT_EQ(queryColumn(path, "SELECT id FROM t"), (std::vector<std::string>{"1", "2", "3", "10"}));
    // Apply reads the list again: the temporary objects join it.
    f->MAINMENU1->CHOOSE(N3);
    FormSession::click(f->BUTTON6);

    const Rows t = {{"id", "v"}, {"-9223372036854775808", "min"}, {"1", "a"}, {"3", "c"}, {"5", "e"}, {"10", "J"},
                    {"9223372036854775807", "max"}};
    const Rows backwards = {t[0], t[6], t[5], t[4], t[3], t[2], t[1]};
    const Rows scratch = {{"a", "b"}, {"1", "one"}, {"3", ""}, {"2", "two"}};
    const std::vector<std::pair<std::string, Rows>> lists = {{"t", t}, {"backwards", backwards}, {"scratch", scratch}};
    for (const auto &[name, rows] : lists) {
        SCOPED_TRACE(name);
        session.onObject(name, f->BUTTON7);
        EXPECT_EQ(session.topPanel(), f->PNLBROW);
        EXPECT_EQ(FormSession::shown(f->LISTBROW), rows);
        FormSession::click(f->BUTTON10);
    }
    EXPECT_EQ(texts(dialogs), std::vector<std::string>{});
}

// A table is read in parts only where the parts read what the user's
// connection reads; everywhere else by that connection alone. Either way the
// rows are those of the file (the table of cases above).
TEST(ListOrderInParts, OnlyWhereThePartsReadWhatTheUserSees)
{
    struct Case {
        const char *name;
        std::string schema;
        std::string typed; // in the SQL browser first
        const char *object;
        bool isInParts;
    };
    const std::string rows = "CREATE TABLE t(id INTEGER PRIMARY KEY, v);"
                             "INSERT INTO t VALUES (-5, 'a'), (1, 'b'), (99, 'c'), (100000, 'd');";
    const Case cases[] = {
        {"a rowid table", rows, "", "t", true},
        {"a rowid table with an index on every column", rows + "CREATE INDEX tv ON t(v, id);", "", "t", true},
        // Statistics that make the index the cheaper scan: SQLite reads the
        // table through it, in the order of v, not of the rowids.
        {"a rowid table scanned through an index that covers it",
         rows + "CREATE INDEX tv ON t(v DESC, id); ANALYZE; INSERT INTO sqlite_stat1 VALUES ('t', NULL, '4 sz=100');",
         "", "t", false},
        {"the user's write pending", rows, "INSERT INTO t VALUES (7, 'mine')", "t", false},
        {"the user's write committed", rows, "INSERT INTO t VALUES (7, 'mine');COMMIT", "t", true},
        {"a temporary table of the same name", rows, "CREATE TEMP TABLE t(x);INSERT INTO t VALUES (1)", "t", false},
        {"a temporary table of the same name and columns over a large one",
         "CREATE TABLE t(id INTEGER PRIMARY KEY, v);"
         "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100000)"
         " INSERT INTO t SELECT i, 'main ' || i FROM c;",
         "CREATE TEMP TABLE t(id INTEGER PRIMARY KEY, v);INSERT INTO t VALUES (2, 'temp'), (-9, 'first');COMMIT", "t",
         false},
        {"a WAL file", "PRAGMA journal_mode=WAL;" + rows, "", "t", false},
        {"WITHOUT ROWID", "CREATE TABLE w(k PRIMARY KEY, v) WITHOUT ROWID; INSERT INTO w VALUES (2, 'x'), (1, 'y');",
         "", "w", false},
        {"a column named rowid", "CREATE TABLE r(rowid, v); INSERT INTO r VALUES (3, 'x'), (1, 'y');", "", "r", false},
        {"WITHOUT ROWID with a column named rowid",
         "CREATE TABLE w(rowid INT PRIMARY KEY, v) WITHOUT ROWID; INSERT INTO w VALUES (3, 'x'), (1, 'y');", "", "w",
         false},
        {"a view", rows + "CREATE VIEW v AS SELECT * FROM t;", "", "v", false},
        {"a virtual table", "CREATE VIRTUAL TABLE f USING fts5(body); INSERT INTO f VALUES ('one'), ('two');", "", "f",
         false},
        // The user's connection then scans from the last rowid down.
        {"reverse_unordered_selects on", rows, "PRAGMA reverse_unordered_selects = ON", "t", false},
        // Tables of the file named as the pragmas' table-valued functions,
        // that say the scan is upwards, and that no column is named rowid.
        {"reverse_unordered_selects on, with a table named as its pragma",
         rows + "CREATE TABLE pragma_reverse_unordered_selects(reverse_unordered_selects);"
                "INSERT INTO pragma_reverse_unordered_selects VALUES (0);",
         "PRAGMA reverse_unordered_selects = ON", "t", false},
        {"a column named rowid, with a table named as the columns' pragma",
         "CREATE TABLE r(rowid, v); INSERT INTO r VALUES (3, 'x'), (1, 'y'); CREATE TABLE pragma_table_xinfo(name);",
         "", "r", false},
    };
    const TableReading reading(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("parts.db");
        makeDatabase(path, c.schema);
        ScriptedAnswerer dialogs;
        FormSession session;
        TFORM1 *f = session.form();
        session.open(dialogs, path);
        ASSERT_TRUE(CONNECT);
        std::string typed = c.typed;
        for (std::size_t at; !typed.empty(); typed = at == std::string::npos ? "" : typed.substr(at + 1)) {
            at = typed.find(';');
            f->MAINMENU1->CHOOSE(N4);
            session.run(typed.substr(0, at));
        }
        f->MAINMENU1->CHOOSE(N3);
        FormSession::click(f->BUTTON6);
        const int before = TSQLite3Connection::tableReaders().tablesReadInParts;
        session.onObject(c.object, f->BUTTON7);
        EXPECT_EQ(TSQLite3Connection::tableReaders().tablesReadInParts - before, c.isInParts ? 1 : 0);
        // The rows, and their order, that the user's own connection gives.
        const Rows listed = FormSession::shown(f->LISTBROW);
        FormSession::click(f->BUTTON10);
        f->MAINMENU1->CHOOSE(N4);
        session.run("select * from " + quoteIdentifier(c.object));
        EXPECT_EQ(difference(listed, FormSession::shown(f->LISTDATA)), "");
        EXPECT_GT(listed.size(), 1u);
        EXPECT_EQ(texts(dialogs), std::vector<std::string>{});
    }
}

// A session over a file whose table t(id INTEGER PRIMARY KEY, v) holds the
// rows that `select` makes of i from 1 to `rows`, listed in parts.
struct PartsSession {
    TempDir dir;
    TableReading reading{true};
    ScriptedAnswerer dialogs;
    FormSession session;

    PartsSession(const std::string &select, int rows)
    {
        const std::string path = dir.file("parts.db");
        makeDatabase(path, "CREATE TABLE t(id INTEGER PRIMARY KEY, v);"
                           "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                               std::to_string(rows) + ") INSERT INTO t " + select + " FROM c;");
        session.open(dialogs, path);
    }
};

// The readers' threads are kept from one List to the next: a List with
// fewer readers than the one before leaves the others idle, one with more
// adds threads, and each reads the rows of one connection.
TEST(ListOrderInParts, TheSameRowsWhateverTheReadersBefore)
{
    PartsSession s("SELECT i * 3, printf('row %d', i)", 30000);
    FormSession &session = s.session;
    ScriptedAnswerer &dialogs = s.dialogs;
    TFORM1 *f = session.form();
    TSQLite3Connection::tableReaders().count = 1;
    session.onObject("t", f->BUTTON7);
    const Rows serial = FormSession::shown(f->LISTBROW);
    ASSERT_EQ(f->LISTBROW->LVCOUNT(), 30000);
    for (const int readers : {3, 2, 6, 2, 5}) {
        SCOPED_TRACE(std::to_string(readers) + " readers");
        TSQLite3Connection::tableReaders().count = readers;
        FormSession::click(f->BUTTON10);
        const int before = TSQLite3Connection::tableReaders().tablesReadInParts;
        session.onObject("t", f->BUTTON7);
        EXPECT_EQ(TSQLite3Connection::tableReaders().tablesReadInParts - before, 1);
        EXPECT_EQ(difference(FormSession::shown(f->LISTBROW), serial), "");
    }
    EXPECT_EQ(texts(dialogs), std::vector<std::string>{});
}

// Each reader keeps its statement for the next List: one whose table has
// changed since reads the table as it is now, still in parts.
TEST(ListOrderInParts, ReadsTheTableAsItIsAfterAChange)
{
    PartsSession s("SELECT i, printf('row %d', i)", 20000);
    FormSession &session = s.session;
    ScriptedAnswerer &dialogs = s.dialogs;
    TFORM1 *f = session.form();
    const int first = TSQLite3Connection::tableReaders().tablesReadInParts;
    session.onObject("t", f->BUTTON7);
    ASSERT_EQ(TSQLite3Connection::tableReaders().tablesReadInParts - first, 1);
    const char *const changes[] = {
        "ALTER TABLE t ADD COLUMN extra DEFAULT 'added'",
        "ALTER TABLE t RENAME COLUMN v TO renamed",
        "DROP TABLE t",
        "CREATE TABLE t(a, b, c, d)",
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 20000)"
        " INSERT INTO t SELECT i, -i, 'x' || i, NULL FROM c",
    };
    for (std::size_t k = 0; k < std::size(changes); ++k) {
        SCOPED_TRACE(changes[k]);
        FormSession::click(f->BUTTON10);
        f->MAINMENU1->CHOOSE(N4);
        session.run(changes[k]);
        if (k == 0)
            session.run("COMMIT"); // the statements after it commit each its own
        if (k == 2 || k == 3)
            continue; // no table t, or no rows
        f->MAINMENU1->CHOOSE(N3);
        FormSession::click(f->BUTTON6);
        const int before = TSQLite3Connection::tableReaders().tablesReadInParts;
        session.onObject("t", f->BUTTON7);
        EXPECT_EQ(TSQLite3Connection::tableReaders().tablesReadInParts - before, 1);
        const Rows listed = FormSession::shown(f->LISTBROW);
        FormSession::click(f->BUTTON10);
        f->MAINMENU1->CHOOSE(N4);
        session.run("select * from t");
        EXPECT_EQ(difference(listed, FormSession::shown(f->LISTDATA)), "");
        EXPECT_EQ(f->LISTBROW->LVCOLCOUNT(), k == 4 ? 4 : 3);
    }
    EXPECT_EQ(texts(dialogs), std::vector<std::string>{});
}

// A range that is slow to read is shared out: a reader that has ended its
// own takes the later half of what another has not begun, cut at a key of
// the table's tree, and the list holds the rows of one connection, in its
// order, however the rowids lie. Here the first quarter's first rows work
// out a long text each as they are read.
TEST(ListOrderInParts, ASlowRangeIsSharedOut)
{
    struct Case {
        const char *name;
        const char *rowid; // of i, 1 to 40,000, rising with it
    };
    const Case cases[] = {
        {"dense", "i"},
        {"gaps and one far jump", "CASE WHEN i < 39900 THEN i * 37 ELSE 4611686018427387904 + i END"},
        {"uneven gaps", "i * 1000003 + (i * 7919) % 1000003"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const TableReading reading(true);
        const std::string path = dir.file("slow.db");
        makeDatabase(path, std::string("CREATE TABLE t(id INTEGER PRIMARY KEY, v,"
                                       " w GENERATED ALWAYS AS (CASE WHEN v <= 4000"
                                       " THEN length(printf('%.20000c', v)) ELSE -v END) VIRTUAL);"
                                       "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 40000)"
                                       " INSERT INTO t(id, v) SELECT ") +
                               c.rowid + ", i FROM c;");
        ScriptedAnswerer dialogs;
        FormSession session;
        TFORM1 *f = session.form();
        session.open(dialogs, path);
        const int before = TSQLite3Connection::tableReaders().tablesReadInParts;
        const int cutBefore = TSQLite3Connection::tableReaders().rangesCut;
        session.onObject("t", f->BUTTON7);
        EXPECT_EQ(TSQLite3Connection::tableReaders().tablesReadInParts - before, 1);
        EXPECT_GT(TSQLite3Connection::tableReaders().rangesCut, cutBefore);
        ASSERT_EQ(f->LISTBROW->LVCOUNT(), 40000);
        const Rows listed = FormSession::shown(f->LISTBROW);
        FormSession::click(f->BUTTON10);
        f->MAINMENU1->CHOOSE(N4);
        session.run("select * from t");
        EXPECT_EQ(difference(listed, FormSession::shown(f->LISTDATA)), "");
        EXPECT_EQ(texts(dialogs), std::vector<std::string>{});
    }
}

// The ranges a List in parts reads hold about as many rows each, however
// the rowids lie, and always cover every rowid from the first to the last,
// whatever the file's b-tree says: here its keys are overwritten with
// garbage that SQLite's scan never looks at.
TEST(ListOrderInParts, RangesHoldAboutAsManyRowsWhateverTheRowids)
{
    struct Case {
        const char *name;
        const char *rowid; // of i, 1 to 20,000
        bool isGarbled;    // the root page's keys overwritten
    };
    const Case cases[] = {
        {"dense", "i", false},
        {"gaps and one far jump", "CASE WHEN i < 19800 THEN i + 37 * (i / 100) ELSE 4611686018427387904 + i END", false},
        {"dense runs at both ends", "CASE WHEN i <= 10000 THEN -9223372036854775807 - 1 + i"
                                    " ELSE 9223372036854775807 - (20000 - i) END", false},
        {"keys of the tree garbled", "i", true},
    };
    constexpr int kRanges = 32;
    constexpr int kRows = 20000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("ranges.db");
        makeDatabase(path, std::string("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                                       "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < ") +
                               std::to_string(kRows) + ") INSERT INTO t SELECT " + c.rowid +
                               ", printf('%.40c', 'x') FROM c;");
        if (c.isGarbled) {
            const Db db = openDb(path, SQLITE_OPEN_READONLY);
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2(db.get(), "SELECT rootpage FROM sqlite_master WHERE name = 't'", -1, &stmt, nullptr);
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
            const long root = static_cast<long>(sqlite3_column_int64(stmt, 0));
            sqlite3_finalize(stmt);
            std::FILE *file = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(file, nullptr);
            unsigned char page[4096];
            std::fseek(file, (root - 1) * 4096, SEEK_SET);
            ASSERT_EQ(std::fread(page, 1, sizeof page, file), sizeof page);
            ASSERT_EQ(page[0], 0x05) << "the root is an interior page";
            // Each cell's key, a varint after its child's page number, made
            // the same number of bytes of something else.
            const int cells = page[3] << 8 | page[4];
            for (int k = 0; k < cells; ++k) {
                unsigned char *cell = page + (page[12 + 2 * k] << 8 | page[13 + 2 * k]);
                for (unsigned char *b = cell + 4; b < page + sizeof page; ++b) {
                    const bool isLast = (*b & 0x80) == 0;
                    *b = static_cast<unsigned char>(isLast ? (k * 53) & 0x7F : 0x80 | ((k * 97) & 0x7F));
                    if (isLast)
                        break;
                }
            }
            std::fseek(file, (root - 1) * 4096, SEEK_SET);
            std::fwrite(page, 1, sizeof page, file);
            std::fclose(file);
        }
        const Db db = openDb(path, SQLITE_OPEN_READWRITE);
        const auto ranges = TSQLite3Connection::rowidRanges(db.get(), "t", kRanges);
        ASSERT_FALSE(ranges.empty());
        EXPECT_EQ(ranges.front().first, std::stoll(queryColumn(path, "SELECT min(rowid) FROM t")[0]));
        EXPECT_EQ(ranges.back().second, std::stoll(queryColumn(path, "SELECT max(rowid) FROM t")[0]));
        for (std::size_t r = 1; r < ranges.size(); ++r)
            EXPECT_EQ(ranges[r].first, ranges[r - 1].second + 1) << "range " << r;
        if (c.isGarbled)
            continue; // covered, if not balanced
        // The rows of each range, counted as a scan sees them.
        std::vector<int> counts(ranges.size());
        for (const std::string &id : queryColumn(path, "SELECT rowid FROM t")) {
            const long long rowid = std::stoll(id);
            for (std::size_t r = 0; r < ranges.size(); ++r)
                if (rowid >= ranges[r].first && rowid <= ranges[r].second)
                    ++counts[r];
        }
        EXPECT_GE(ranges.size(), static_cast<std::size_t>(kRanges) / 2);
        EXPECT_LE(*std::max_element(counts.begin(), counts.end()), 3 * kRows / kRanges);
    }
}

// A List read in parts ends as one read by one connection would: the
// user's stop leaves the viewer as it was, and a result too large for the
// lists' memory says so and leaves it empty.
TEST(ListOrderInParts, EndsAsAReadByOneConnection)
{
    TempDir dir;
    const std::string path = dir.file("large.db");
    // A column worked out as each row is read makes the reading slow enough
    // for a stop to come while the parts are read.
    makeDatabase(path, "CREATE TABLE big(id INTEGER PRIMARY KEY, v TEXT,"
                       " w INT GENERATED ALWAYS AS (length(printf('%.300c', v))) VIRTUAL);"
                       "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1000000)"
                       " INSERT INTO big(id, v) SELECT i, 'row number ' || i FROM c;"
                       "CREATE TABLE small(a); INSERT INTO small VALUES ('kept');");
    struct Case {
        const char *name;
        bool isStop; // else the memory runs short
    };
    for (const Case &c : {Case{"stopped", true}, Case{"too large", false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::vector<std::string>, Rows>> ends; // by one connection, then in parts
        for (const bool inParts : {false, true}) {
            SCOPED_TRACE(readingName(inParts));
            const TableReading reading(inParts);
            ScriptedAnswerer dialogs;
            FormSession session;
            TFORM1 *f = session.form();
            session.open(dialogs, path);
            session.onObject("small", f->BUTTON7);
            FormSession::click(f->BUTTON10);
            const int before = TSQLite3Connection::tableReaders().tablesReadInParts;
            {
                std::optional<StopAfterGuard> stop;
                const std::size_t budget = ListStore::budget();
                if (c.isStop)
                    stop.emplace(60);
                else
                    ListStore::setBudget(ListStore::bytesInUse() + (1u << 20));
                session.onObject("big", f->BUTTON7);
                ListStore::setBudget(budget);
            }
            EXPECT_EQ(TSQLite3Connection::tableReaders().tablesReadInParts, before)
                << "ended before the parts were put together";
            ends.emplace_back(texts(dialogs), FormSession::shown(f->LISTBROW));
            // The file is read again in full afterwards.
            session.onObject("big", f->BUTTON7);
            EXPECT_EQ(f->LISTBROW->LVCOUNT(), 1000000);
        }
        EXPECT_EQ(ends[1], ends[0]);
        ASSERT_EQ(ends[0].first.size(), 1u);
    }
}

// Another program appending to a table, one transaction at a time: the
// sqlite3 shell fed through a pipe by a thread of the test's, each commit
// adding kBatch rows with ids above all others, until stop().
class Appender {
public:
    static constexpr int kBatch = 1000;

    explicit Appender(const std::string &path)
        : m_previousSigpipe(std::signal(SIGPIPE, SIG_IGN)),
          m_shell(::popen(("sqlite3 -bail -cmd '.timeout 60000' " + shellQuote(path) + " >/dev/null 2>&1").c_str(),
                          "w"))
    {
        if (!m_shell)
            throw std::runtime_error("cannot start the sqlite3 shell");
        m_thread = std::thread([this] {
            for (int k = 1; !m_stop; ++k) {
                const std::string commit = "BEGIN IMMEDIATE; WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1"
                                           " FROM c WHERE i < " +
                                           std::to_string(kBatch) + ") INSERT INTO big(v) SELECT -(" +
                                           std::to_string(k) + " * 10000 + i) FROM c; COMMIT;\n";
                if (std::fputs(commit.c_str(), m_shell) < 0 || std::fflush(m_shell) != 0)
                    break;
                m_sent = k;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~Appender()
    {
        stop();
        std::signal(SIGPIPE, m_previousSigpipe);
    }
    Appender(const Appender &) = delete;
    Appender &operator=(const Appender &) = delete;

    // Waits for the shell to run what it was sent; its exit status.
    int stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (!m_shell)
            return m_status;
        m_status = ::pclose(m_shell);
        m_shell = nullptr;
        return m_status;
    }
    int sent() const { return m_sent; }

private:
    void (*m_previousSigpipe)(int);
    FILE *m_shell;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_sent = 0;
    int m_status = -1;
    std::thread m_thread; // last: starts once the rest is in place
};

// The largest id of big, or 0 while it cannot be read.
long maxId(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT max(id) FROM big", -1, &stmt, nullptr) != SQLITE_OK)
        return 0;
    const long id = sqlite3_step(stmt) == SQLITE_ROW ? static_cast<long>(sqlite3_column_int64(stmt, 0)) : 0;
    sqlite3_finalize(stmt);
    return id;
}

// While another program commits rows to the end of a table of two million,
// List shows one state of the table: the rows it had after some number of
// those commits, in rowid order, as the table has them at the end.
TEST(ListOrderWhileAnotherProgramWrites, ShowsOneStateOfTheTable)
{
    ASSERT_EQ(std::system("sqlite3 -version >/dev/null 2>&1"), 0)
        << "the sqlite3 shell is needed (scripts/deps.sh test)";
    // In WAL mode the other program commits while List reads; with a
    // rollback journal its commits wait for List's read lock. Parts may be
    // read in either case where the file allows.
    for (const char *journal : {"WAL", "DELETE"}) {
        SCOPED_TRACE(journal);
        const TableReading reading(true);
        constexpr long kRows = 2000000;
        TempDir dir;
        const std::string path = dir.file("busy.db");
        makeDatabase(path, "PRAGMA journal_mode=" + std::string(journal) +
                               "; CREATE TABLE big(id INTEGER PRIMARY KEY, v INT);"
                           "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                               std::to_string(kRows) + ") INSERT INTO big SELECT i, (i * 7919) % 1000003 FROM c;");

        ScriptedAnswerer dialogs;
        FormSession session;
        TFORM1 *f = session.form();
        session.open(dialogs, path);
        ASSERT_TRUE(CONNECT);
        Appender appender(path);
        // The List starts once the first of the other program's commits is in.
        const Db watcher = openDb(path, SQLITE_OPEN_READONLY);
        sqlite3_busy_timeout(watcher.get(), 5000);
        for (int i = 0; i < 1000 && maxId(watcher.get()) <= kRows; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        session.onObject("big", f->BUTTON7);
        const long listed = f->LISTBROW->LVCOUNT();
        ASSERT_EQ(appender.stop(), 0) << "the other program's commits all went in";
        EXPECT_EQ(texts(dialogs), std::vector<std::string>{});

        const long total = std::stol(queryColumn(path, "SELECT count(*) FROM big")[0]);
        EXPECT_EQ(total, kRows + long{appender.sent()} * Appender::kBatch);
        EXPECT_GE(listed, kRows);
        EXPECT_LE(listed, total);
        EXPECT_EQ((listed - kRows) % Appender::kBatch, 0) << listed << " rows: some of one commit's rows, not all";
        EXPECT_EQ(FormSession::headers(f->LISTBROW), (std::vector<std::string>{"id", "v"}));

        // The listed rows are the table's first ones, cell by cell.
        const Db db = openDb(path, SQLITE_OPEN_READONLY);
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT * FROM big", -1, &stmt, nullptr), SQLITE_OK);
        std::string expected;
        long r = 0;
        for (; r < listed && sqlite3_step(stmt) == SQLITE_ROW; ++r) {
            bool same = true;
            for (int c = 0; c < 2 && same; ++c) {
                valueText(stmt, c, expected);
                same = f->LISTBROW->LVGETITEMTEXT(static_cast<int>(r), c) == expected;
            }
            if (!same) {
                ADD_FAILURE() << "row " << r << " differs from the table's: id "
                              << f->LISTBROW->LVGETITEMTEXT(static_cast<int>(r), 0) << " where "
                              << sqlite3_column_int64(stmt, 0) << " was expected";
                break;
            }
        }
        sqlite3_finalize(stmt);
        EXPECT_EQ(r, listed);
    }
}

} // namespace
