// The sort by a column against SQLite's own ORDER BY: the list's rows sorted
// by the column and the rows of ORDER BY c, rowid (or c DESC, rowid) must be
// the same records in the same places, ties in the order the rows came in.
#include "store/liststore.h"
#include "store/rowsort.h"

#include "data/valuetext.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Db {
    sqlite3 *db = nullptr;
    Db() { sqlite3_open(":memory:", &db); }
    ~Db() { sqlite3_close(db); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;
    void exec(const std::string &sql)
    {
        char *error = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }
    // Column 0 of every row of sql.
    std::vector<std::int64_t> ids(const std::string &sql)
    {
        std::vector<std::int64_t> out;
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out.push_back(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
        return out;
    }
    // The rows of sql into store, each value as a fill keeps it.
    void fill(ListStore &store, const std::string &sql)
    {
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        const int n = sqlite3_column_count(stmt);
        for (int c = 0; c < n; ++c)
            store.addColumn(sqlite3_column_name(stmt, c), TTextAlign::taLeft, 50);
        std::vector<CellValue> values(static_cast<std::size_t>(n));
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < n; ++c)
                values[static_cast<std::size_t>(c)] = columnValue(stmt, c);
            store.addRow(values);
        }
        sqlite3_finalize(stmt);
    }
};

// Every kind of value, and the pairs where a sort by text or by a double
// would go wrong: the integers that a double cannot tell apart, a real equal
// to an integer, -0.0 beside 0, texts that share a prefix of eight bytes or
// end in a NUL, bytes that are not UTF-8, blobs beside texts of the same
// bytes. Several of each tie, to show the ties keep their order.
const char *const kMixed = R"sql(
CREATE TABLE t(id INTEGER PRIMARY KEY, c);
INSERT INTO t(c) VALUES
 (NULL), (9223372036854775807), (-9223372036854775808), (9223372036854775806), (-9223372036854775807),
 (9007199254740993), (9007199254740992.0), (9007199254740992), (9007199254740993), (9007199254740994.0),
 (9223372036854775807.0), (-9223372036854775808.0), (1e300), (-1e300), (9e999), (-9e999),
 (0), (-0.0), (0.0), (1), (1.0), (0.5), (-0.5), (2), (NULL), (1.5), (-1), (-1.0),
 ('abcdefgh'), ('abcdefghi'), ('abcdefgh' || char(0)), ('abcdefg'), (''), (' '), ('abcdefgi'), ('ab'),
 (CAST(X'FF41' AS TEXT)), (CAST(X'C3' AS TEXT)), ('é'), ('e'), ('E'), ('Z'), ('1'), ('10'), ('9'),
 (X'00'), (X'0000'), (X'00FF'), (X'61'), (X'6162636465666768'), (X'616263646566676800'), (X'FF'),
 ('a'), (X'61'), (NULL), (''), (1), ('abcdefgh'), (9007199254740992.0),
 ('ab' || char(0)), ('ab' || char(0) || char(0)), ('abcdefg' || char(0)), (X'610000'), (X'6100');
)sql";

struct Direction {
    const char *name;
    SortDirection direction;
    const char *orderBy;
};

class SortOrder : public testing::TestWithParam<Direction> {};

TEST_P(SortOrder, IsSqlitesOrderByWithTiesAsTheyCame)
{
    Db db;
    db.exec(kMixed);
    // Many rows too, in random kinds, for the sort in pieces and its merges.
    db.exec(R"sql(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150000)
        INSERT INTO t(c) SELECT CASE abs(random()) % 7
            WHEN 0 THEN NULL WHEN 1 THEN random() % 1000 WHEN 2 THEN (random() % 100000) / 100.0
            WHEN 3 THEN random() WHEN 4 THEN printf('k%d', abs(random()) % 5000)
            WHEN 5 THEN randomblob(abs(random()) % 3) ELSE 'abcdefgh' || (abs(random()) % 100) END FROM n;)sql");
    ListStore store;
    db.fill(store, "SELECT id, c FROM t ORDER BY id");
    const std::vector<std::int64_t> want = db.ids(std::string("SELECT id FROM t ORDER BY ") + GetParam().orderBy);
    for (unsigned threads : {1u, 5u}) {
        const auto order = sortRows(store, 1, GetParam().direction, {}, nullptr, threads);
        ASSERT_TRUE(order);
        ASSERT_EQ(order->size(), want.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (store.value(static_cast<int>((*order)[i]), 0).integer != want[i] && wrong++ < 5)
                ADD_FAILURE() << "threads " << threads << ", place " << i << ": row id "
                              << store.value(static_cast<int>((*order)[i]), 0).integer << ", SQLite has " << want[i];
        EXPECT_EQ(wrong, 0u) << "threads " << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, SortOrder,
                         testing::Values(Direction{"Ascending", SortDirection::Ascending, "c, id"},
                                         Direction{"Descending", SortDirection::Descending, "c DESC, id"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A sort starts from the order shown: rows that tie on the new column keep
// the order of the old one, as ORDER BY new, old would give.
TEST(SortOrder, TiesKeepTheOrderTheyHad)
{
    Db db;
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a, b);"
            "INSERT INTO t(a, b) VALUES (3,'x'),(1,'y'),(2,'x'),(1,'x'),(3,'y'),(2,'y'),(NULL,'x')");
    ListStore store;
    db.fill(store, "SELECT id, a, b FROM t ORDER BY id");
    const auto byA = sortRows(store, 1, SortDirection::Descending, {}, nullptr);
    ASSERT_TRUE(byA);
    const auto byB = sortRows(store, 2, SortDirection::Ascending, *byA, nullptr);
    ASSERT_TRUE(byB);
    std::vector<std::int64_t> ids;
    for (std::uint32_t row : *byB)
        ids.push_back(store.value(static_cast<int>(row), 0).integer);
    EXPECT_EQ(ids, db.ids("SELECT id FROM t ORDER BY b, a DESC, id"));
}

// Asked to stop, the sort gives nothing, however far it had come.
TEST(SortOrder, AStopGivesNoOrder)
{
    Db db;
    db.exec("CREATE TABLE t(c); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000)"
            " INSERT INTO t SELECT random() FROM n");
    ListStore store;
    db.fill(store, "SELECT c FROM t");
    int asked = 0;
    EXPECT_FALSE(sortRows(store, 0, SortDirection::Ascending, {}, [&] { return ++asked >= 1; }, 4));
    EXPECT_GE(asked, 1);
}

} // namespace
