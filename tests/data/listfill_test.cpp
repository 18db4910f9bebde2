// The query-to-list fill: whatever the list held before, it ends with exactly
// the result's columns, left-aligned at the caller's width, and its rows.
#include "data/listfill.h"
#include "layersession.h"

#include "platform/constants.h"
#include "platform/control.h"
#include "platform/control_p.h"
#include "store/liststore.h"
#include "support/testsupport.h"

#include <QTableView>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// A window with one list view that already shows three right-aligned columns
// and two rows from an earlier fill.
class FilledList {
public:
    FilledList()
    {
        form = NEWFORM(nullptr, "fill test");
        list = NEWLISTVIEW(form, TListViewStyle::lvsDetail, lvoGridLines | lvoRowSelect, nullptr, nullptr, nullptr);
        list->SETSIZE(225, 200);
        for (const char *name : {"old1", "old2", "old3"})
            list->LVCOLADD(name, TTextAlign::taRight, 80);
        for (int r = 0; r < 2; ++r) {
            list->LVITEMADD("stale");
            list->LVSETITEMTEXT(r, 2, "stale");
        }
        form->SETVISIBLE(true);
        FormSession::settle();
    }
    ~FilledList()
    {
        FormSession::settle();
        form->FREE();
    }
    FilledList(const FilledList &) = delete;
    FilledList &operator=(const FilledList &) = delete;

    TControl *form;
    TControl *list;
};

struct Session : LayerSession {
    Session()
    {
        exec("CREATE TABLE t(x INTEGER PRIMARY KEY, v TEXT, n)");
        exec("INSERT INTO t VALUES(1,'one',NULL),(2,'two',2.5),(3,'three',NULL)");
    }
};

struct FillCase {
    const char *name;
    const char *sql;
    int width;
    Names headers;
    Rows rows;
};

const FillCase kFills[] = {
    {"NoRowsGivesTheColumnsOnly", "SELECT x, v FROM t WHERE x > 9", 50, {"x", "v"}, {}},
    {"OneFieldReplacesThreeColumns", "SELECT v AS name FROM t", 150, {"name"}, {{"one"}, {"two"}, {"three"}}},
    {"NullGivesAnEmptyCell", "SELECT x, n, v FROM t", 50, {"x", "n", "v"},
     {{"1", "", "one"}, {"2", "2.5", "two"}, {"3", "", "three"}}},
    {"NullInTheFirstField", "SELECT n, x FROM t WHERE x <> 2", 50, {"n", "x"}, {{"", "1"}, {"", "3"}}},
    {"PragmaResult", "PRAGMA table_info(t)", 50, {"cid", "name", "type", "notnull", "dflt_value", "pk"},
     {{"0", "x", "INTEGER", "0", "", "1"}, {"1", "v", "TEXT", "0", "", "0"}, {"2", "n", "", "0", "", "0"}}},
};

class ListFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(ListFill, ListHoldsExactlyTheResult)
{
    const FillCase &c = GetParam();
    Session db;
    FilledList target;
    TSQLQuery &q = db.open(c.sql);
    fillListFromQuery(*target.list, q, c.width);

    EXPECT_EQ(FormSession::headers(target.list), c.headers);
    EXPECT_EQ(FormSession::cells(target.list), c.rows);
    for (int i = 0; i < target.list->LVCOLCOUNT(); ++i) {
        EXPECT_EQ(target.list->LVCOLWIDTH(i), c.width);
        EXPECT_EQ(target.list->LVCOLALIGN(i), TTextAlign::taLeft);
    }
    // The query stays open, at its end, with the last record current.
    EXPECT_TRUE(q.ACTIVE());
    EXPECT_TRUE(q.EOF_());
    if (!c.rows.empty()) {
        for (int i = 0; i < q.FIELDCOUNT(); ++i)
            EXPECT_EQ(q.FIELDS(i).ASSTRING(), c.rows.back()[static_cast<std::size_t>(i)]) << "field " << i;
    }

    // What the view shows, once the loop has run.
    FormSession::settle();
    auto *view = static_cast<QTableView *>(qtWidget(target.list));
    EXPECT_EQ(view->model()->columnCount(), static_cast<int>(c.headers.size()));
    EXPECT_EQ(view->model()->rowCount(), static_cast<int>(c.rows.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ListFill, ::testing::ValuesIn(kFills),
                         [](const auto &info) { return std::string(info.param.name); });

// One field: each row has its item text and no sub-item at all.
TEST(ListFillRows, SingleFieldGivesNoSubItems)
{
    Session db;
    FilledList target;
    fillListFromQuery(*target.list, db.open("SELECT v FROM t"), 50);
    ASSERT_EQ(target.list->LVCOUNT(), 3);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(target.list->store().cellCount(r), 1) << "row " << r;
}

// A row that cannot be read ends the fill with the rows before it.
TEST(ListFillRows, FailureWhileSteppingKeepsTheRowsSoFar)
{
    Session db;
    FilledList target;
    TSQLQuery &q = db.open("SELECT CASE WHEN x = 3 THEN abs(-9223372036854775808) ELSE x END AS y, v FROM t ORDER BY x");
    EXPECT_THROW(fillListFromQuery(*target.list, q, 50), ESQLDatabaseError);
    EXPECT_EQ(FormSession::headers(target.list), (Names{"y", "v"}));
    EXPECT_EQ(FormSession::cells(target.list), (Rows{{"1", "one"}, {"2", "two"}}));
    // The last record read stays current.
    EXPECT_EQ(q.FIELDS(0).ASSTRING(), "2");
    EXPECT_EQ(q.FIELDS(1).ASSTRING(), "two");
}

// A new result is read beside what the list shows. When the memory budget
// has no room for both, the old rows give way and the new result still fills.
TEST(ListFillRows, OldRowsGiveWayToANewResultThatNeedsTheirRoom)
{
    Session db;
    db.exec("CREATE TABLE big AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) "
            "SELECT x, printf('%080d', x) AS v FROM c");
    FilledList target;
    const std::size_t before = ListStore::bytesInUse();
    fillListFromQuery(*target.list, db.open("SELECT * FROM big"), 50);
    const std::size_t one = ListStore::bytesInUse() - before;
    struct Budget {
        std::size_t previous = ListStore::budget();
        ~Budget() { ListStore::setBudget(previous); }
    } budget;
    ListStore::setBudget(ListStore::bytesInUse() + one / 2);
    fillListFromQuery(*target.list, db.open("SELECT * FROM big"), 50);
    EXPECT_EQ(target.list->LVCOUNT(), 20000);
    EXPECT_EQ(target.list->LVGETITEMTEXT(19999, 0), "20000");
}

// Every value is kept as SQLite gave it, in a file of either encoding, read
// by one connection or in parts: rows of the shape of their chunk's first
// row and rows that leave it at their first cell, in the middle (a text on
// either side of 15 bytes, a long blob) or only by a kind (a NULL where the
// first row had a text), across the chunks of several thousand rows.
struct ValuesCase {
    const char *encoding;
    bool inParts;
};

class ListFillValues : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(ListFillValues, EveryCellKeptAsRead)
{
    const ValuesCase &c = GetParam();
    TempDir dir;
    constexpr int kRows = 9000;
    makeDatabase(dir.file("values.db"),
                 std::string("PRAGMA encoding = '") + c.encoding + "';"
                 "CREATE TABLE v AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                 std::to_string(kRows) +
                   ") SELECT CASE WHEN x % 17 = 0 THEN printf('%020d', x) ELSE x END AS a,"
                   " CASE WHEN x % 7 = 0 THEN substr(printf('Grüße, long text %d', x), 1, 8 + x % 10) WHEN x % 13 = 0 THEN NULL"
                   " ELSE printf('é%d', x) END AS t,"
                   " CASE WHEN x % 11 = 0 THEN zeroblob(20) WHEN x % 5 = 0 THEN x'00ff' END AS b,"
                   " x / 4.0 AS r FROM c");
    LayerSession db(dir.file("values.db"));
    ASSERT_EQ(db.open("PRAGMA encoding").FIELDS(0).ASSTRING(), c.encoding);
    FilledList target;
    const TableReading reading(c.inParts);
    const int inPartsBefore = TSQLite3Connection::tableReaders().tablesReadInParts;
    const std::string table = "v";
    fillListFromQuery(*target.list, db.open("SELECT * FROM \"v\""), 50, &table);
    EXPECT_EQ(TSQLite3Connection::tableReaders().tablesReadInParts - inPartsBefore, c.inParts ? 1 : 0);
    const ListStore &store = target.list->store();
    ASSERT_EQ(store.rowCount(), kRows);
    std::vector<CellValue> cells;
    for (int row = 0; row < kRows; ++row) {
        const int x = row + 1;
        store.rowValues(row, cells);
        ASSERT_EQ(cells.size(), 4u) << "row " << row;
        if (x % 17 == 0) {
            EXPECT_EQ(cells[0].kind, CellValue::Kind::Text) << "row " << row;
            EXPECT_EQ(cells[0].text, std::string(20 - std::to_string(x).size(), '0') + std::to_string(x));
        } else {
            EXPECT_EQ(cells[0].kind, CellValue::Kind::Integer) << "row " << row;
            EXPECT_EQ(cells[0].integer, x) << "row " << row;
        }
        EXPECT_EQ(cells[1].kind, CellValue::Kind::Text) << "row " << row;
        if (x % 7 == 0) {
            EXPECT_EQ(cells[1].bytes, CellValue::Bytes::Text) << "row " << row;
            // 8 to 17 letters: 10 to 19 bytes of UTF-8, twice as many letters' bytes in UTF-16.
            const std::size_t letters = 8 + static_cast<std::size_t>(x % 10);
            EXPECT_EQ(cells[1].text, ("Grüße, long text " + std::to_string(x)).substr(0, letters + 2)) << "row " << row;
        } else if (x % 13 == 0) {
            EXPECT_EQ(cells[1].bytes, CellValue::Bytes::Null) << "row " << row;
        } else {
            EXPECT_EQ(cells[1].bytes, CellValue::Bytes::Text) << "row " << row;
            EXPECT_EQ(cells[1].text, "é" + std::to_string(x)) << "row " << row;
        }
        EXPECT_EQ(cells[2].kind, CellValue::Kind::Text) << "row " << row;
        if (x % 11 == 0) {
            EXPECT_EQ(cells[2].bytes, CellValue::Bytes::Blob) << "row " << row;
            EXPECT_EQ(cells[2].text, std::string(20, '\0')) << "row " << row;
        } else if (x % 5 == 0) {
            EXPECT_EQ(cells[2].bytes, CellValue::Bytes::Blob) << "row " << row;
            EXPECT_EQ(cells[2].text, std::string("\0\xff", 2)) << "row " << row;
        } else {
            EXPECT_EQ(cells[2].bytes, CellValue::Bytes::Null) << "row " << row;
        }
        EXPECT_EQ(cells[3].kind, CellValue::Kind::Real) << "row " << row;
        EXPECT_EQ(cells[3].real, x / 4.0) << "row " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ListFillValues,
                         ::testing::Values(ValuesCase{"UTF-8", false}, ValuesCase{"UTF-16le", false},
                                           ValuesCase{"UTF-8", true}, ValuesCase{"UTF-16le", true}),
                         [](const auto &info) {
                             return std::string(info.param.encoding[4] == '8' ? "Utf8" : "Utf16le") +
                                    (info.param.inParts ? "InParts" : "AsOne");
                         });

} // namespace
