// A list keeps each value as SQLite gave it and makes its text only when
// asked: every text the user sees or a caller reads — a cell, a painted
// cell, the rows as Copy All and Save as CSV write them, "Detail" — is the
// text the value-to-text rule gives, for every kind of value, whichever
// shape the rows around it have.
#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "platform/control.h"
#include "platform/control_p.h"
#include "store/liststore.h"
#include "store/rowtext.h"

#include <QAbstractItemModel>
#include <QTableView>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Values at every boundary of the bytes a number keeps, reals that keep few
// or all of theirs, the ends of both ranges, infinities, texts around the
// 15 bytes a packed cell holds, texts and blobs with NUL bytes, NULL.
const char *const kValues[] = {
    "NULL", "0", "1", "-1", "127", "128", "-128", "-129", "255", "256", "32767", "32768", "-32768", "-32769",
    "8388607", "8388608", "-8388609", "2147483647", "2147483648", "-2147483648", "-2147483649", "140737488355328",
    "36028797018963968", "9223372036854775807", "-9223372036854775807 - 1",
    "0.0", "-0.0", "1.0", "-1.0", "1.5", "0.25", "55.3", "0.1", "99999.99", "1e-5", "1.0e-4", "123456789012345.0",
    "1e15", "1e16", "1234567890123456789.0", "4.9406564584124654e-324", "2.2250738585072014e-308",
    "1.7976931348623157e308", "-1.7976931348623157e308", "9e999", "-9e999", "3.141592653589793", "2.0 / 3",
    "''", "'a'", "'fifteen bytes!!'", "'sixteen bytes!!!'", "'12'", "'café'", "printf('%.10000c', 'x')",
    "CAST(x'610062' AS TEXT)", "x''", "x'00ff'", "x'000102030405060708090a0b0c0d0e0f10'", "zeroblob(3)",
};

constexpr int kValueCount = sizeof kValues / sizeof kValues[0];
constexpr int kRows = 9000; // past two chunks of rows, so shapes change inside chunks and across them

// Rows whose kinds change from row to row in one column, stay the same for
// a hundred rows in another, and a table wider than a row of its chunk's
// shape may be.
std::string schema()
{
    std::string sql = "CREATE TABLE vals(k INTEGER PRIMARY KEY, v);";
    for (const char *value : kValues)
        sql += std::string("INSERT INTO vals(v) VALUES (") + value + ");";
    const std::string n = std::to_string(kValueCount);
    const auto valueAt = [&](const std::string &index) {
        return "(SELECT v FROM vals WHERE k = (" + index + ") % " + n + " + 1)";
    };
    sql += "CREATE TABLE kinds(id INTEGER PRIMARY KEY, a, b, c);"
           "WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i WHERE x < " +
           std::to_string(kRows - 1) + ") INSERT INTO kinds SELECT x, " + valueAt("x") + ", " +
           valueAt("x * 7 + 3") + ", " + valueAt("x / 100") + " FROM i;";
    sql += "CREATE TABLE wide(id INTEGER PRIMARY KEY";
    std::string select = "SELECT x";
    for (int c = 0; c < 40; ++c) {
        sql += ", c" + std::to_string(c);
        select += ", " + valueAt("x + " + std::to_string(c * 13));
    }
    sql += ");WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i WHERE x < 199) INSERT INTO wide " +
           select + " FROM i;";
    return sql;
}

// The rule, from SQLite's own reading of each value: digits for an integer,
// printf's %.15g for a real, the bytes of a text or blob, nothing for NULL.
Rows ruleTexts(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    Rows rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            char buf[64];
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                row.push_back(std::to_string(sqlite3_column_int64(stmt, c)));
                break;
            case SQLITE_FLOAT:
                std::snprintf(buf, sizeof buf, "%.15g", sqlite3_column_double(stmt, c));
                row.emplace_back(buf);
                break;
            case SQLITE_NULL:
                row.emplace_back();
                break;
            default: {
                const void *bytes = sqlite3_column_blob(stmt, c);
                row.emplace_back(static_cast<const char *>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
            }
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

std::size_t textBytesOf(const Rows &rows)
{
    std::size_t bytes = 0;
    for (const auto &row : rows)
        for (const std::string &cell : row)
            bytes += cell.size();
    return bytes;
}

// Every way the list's texts are read, against the rule's.
void expectTexts(const TControl *list, const Rows &want)
{
    const ListStore &store = list->store();
    ASSERT_EQ(store.rowCount(), static_cast<int>(want.size()));
    int wrongCells = 0, wrongPaint = 0;
    std::string firstWrong;
    for (int r = 0; r < store.rowCount(); ++r)
        for (int c = 0; c < store.columnCount(); ++c)
            if (list->LVGETITEMTEXT(r, c) != want[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] &&
                wrongCells++ == 0)
                firstWrong = std::to_string(r) + "," + std::to_string(c) + ": " + list->LVGETITEMTEXT(r, c);
    EXPECT_EQ(wrongCells, 0) << "first: " << firstWrong;
    // What Copy All and Save as CSV write: the rule's texts as CSV records.
    std::string expected, written;
    std::vector<std::string_view> cells;
    for (int c = 0; c < store.columnCount(); ++c)
        cells.push_back(store.column(c).text);
    appendRecord(expected, cells, RowTextFormat::Csv);
    for (const auto &row : want) {
        cells.assign(row.begin(), row.end());
        appendRecord(expected, cells, RowTextFormat::Csv);
    }
    writeRows(store, RowTextFormat::Csv, [&](std::string_view piece) {
        written.append(piece);
        return true;
    });
    const auto differ = std::mismatch(expected.begin(), expected.end(), written.begin(), written.end());
    EXPECT_TRUE(differ.first == expected.end() && differ.second == written.end())
        << "first difference at byte " << (differ.first - expected.begin()) << " of "
                            << expected.size();
    EXPECT_EQ(store.textBytes(), textBytesOf(want));
    // What paints: the cells of plain text (the view shows at most 4096 bytes).
    const QAbstractItemModel *model = static_cast<QTableView *>(qtWidget(list))->model();
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c) {
            const std::string &text = want[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            if (text.find('\0') != std::string::npos || text == "café")
                continue;
            wrongPaint += model->data(model->index(r, c)).toString().toStdString() != text.substr(0, 4096);
        }
    EXPECT_EQ(wrongPaint, 0);
}

TEST(CellKinds, EveryTextReadBackIsTheRulesText)
{
    TempDir dir;
    const std::string path = dir.file("kinds.db3");
    makeDatabase(path, schema());
    for (const char *table : {"kinds", "wide"}) {
        SCOPED_TRACE(table);
        const Rows want = ruleTexts(path, std::string("SELECT * FROM ") + table);
        for (bool inParts : {false, true}) {
            SCOPED_TRACE(inParts ? "read in parts" : "read by one connection");
            const TableReading reading(inParts);
            ScriptedAnswerer dialogs;
            FormSession session;
            TFORM1 *f = session.form();
            session.open(dialogs, path);
            ASSERT_TRUE(CONNECT);
            session.onObject(table, f->BUTTON7);
            FormSession::settle();
            expectTexts(f->LISTBROW, want);

            // Typed SQL fills its own list; "Detail" shows a row of it.
            session.run(std::string("select * from ") + table);
            FormSession::settle();
            expectTexts(f->LISTDATA, want);
            for (int r : {0, 1, 24, 25, 47, kValueCount - 1}) {
                FormSession::select(f->LISTDATA, r);
                f->BUTTON3CLICK(f->BUTTON3);
                const Rows pairs = FormSession::cells(f->LISTBROW);
                ASSERT_EQ(pairs.size(), want[static_cast<std::size_t>(r)].size());
                for (std::size_t c = 0; c < pairs.size(); ++c)
                    EXPECT_EQ(pairs[c][1], want[static_cast<std::size_t>(r)][c]) << r << "," << c;
            }
            EXPECT_TRUE(dialogs.boxes.empty());
        }
    }
}

} // namespace
