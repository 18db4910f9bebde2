// The report-mode list view as the handlers use it: columns, rows, cells and
// the selected flag, and the Qt view that shows them.
#include "platform/control_p.h"
#include "platform/listview_p.h"
#include "platform/runloop.h"

#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// A window with one list view on it, shown, freed at the end.
class ListFixture {
public:
    ListFixture()
    {
        form = NEWFORM(nullptr, "list test");
        list = NEWLISTVIEW(form, TListViewStyle::lvsDetail, lvoGridLines | lvoRowSelect, nullptr, nullptr, nullptr);
        list->SETPOSITION(5, 8)->SETSIZE(225, 200);
        list->SETONCLICK([this](TOBJ *) { ++clicks; });
        list->SETONMOUSEDBLCLK([this](TControl *, const TMouseEventData &m) { doubleClicks.push_back(m); });
        form->SETVISIBLE(true);
        FormSession::settle();
    }
    ~ListFixture()
    {
        FormSession::settle();
        form->FREE();
    }
    ListFixture(const ListFixture &) = delete;
    ListFixture &operator=(const ListFixture &) = delete;

    QTableView *view() const { return static_cast<QTableView *>(qtWidget(list)); }

    void fill(int columns, int rows)
    {
        // Built by appending: "r" + std::to_string(r) makes GCC 12 warn
        // (-Wrestrict) about the insert at the front that it inlines.
        const auto name = [](char prefix, int n) {
            std::string text(1, prefix);
            text += std::to_string(n);
            return text;
        };
        for (int c = 0; c < columns; ++c)
            list->LVCOLADD(name('c', c), TTextAlign::taLeft, 60);
        for (int r = 0; r < rows; ++r) {
            list->LVITEMADD(name('r', r));
            for (int c = 1; c < columns; ++c)
                list->LVSETITEMTEXT(r, c, name('r', r) + name('c', c));
        }
        FormSession::settle();
    }

    // Where a tap on the row lands, in the viewport.
    QPoint rowPoint(int row) const { return view()->visualRect(view()->model()->index(row, 0)).center(); }

    void tap(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, modifiers, rowPoint(row));
        FormSession::settle();
    }

    // The state of every row, read with the mask the program uses.
    std::vector<unsigned> states() const
    {
        std::vector<unsigned> out;
        for (int r = 0; r < list->LVCOUNT(); ++r)
            out.push_back(list->LVGETITEMSTATE(r, 15));
        return out;
    }

    TControl *form = nullptr;
    TControl *list = nullptr;
    int clicks = 0;
    std::vector<TMouseEventData> doubleClicks;
};

constexpr unsigned kSelected = LVIS_SELECTED | LVIS_FOCUSED; // what mask 15 reads of the selected row

TEST(ListView, Operations)
{
    struct Case {
        const char *name;
        std::function<void(TControl *)> steps;
        Names headers;
        Rows cells; // as many cells a row as the header has
    };
    auto threeByTwo = [](TControl *l) {
        l->LVCOLADD("a", TTextAlign::taLeft, 50);
        l->LVCOLADD("b", TTextAlign::taRight, 60);
        l->LVCOLADD("c", TTextAlign::taCenter, 70);
        l->LVITEMADD("1a");
        l->LVSETITEMTEXT(0, 1, "1b");
        l->LVSETITEMTEXT(0, 2, "1c");
        l->LVITEMADD("2a");
        l->LVSETITEMTEXT(1, 1, "2b");
        l->LVSETITEMTEXT(1, 2, "2c");
    };
    const Case cases[] = {
        {"sub-items fill the row", threeByTwo, {"a", "b", "c"}, {{"1a", "1b", "1c"}, {"2a", "2b", "2c"}}},
        {"last column deleted",
         [&](TControl *l) {
             threeByTwo(l);
             l->LVCOLDELETE(2);
         },
         {"a", "b"},
         {{"1a", "1b"}, {"2a", "2b"}}},
        {"columns deleted from the last to the first",
         [&](TControl *l) {
             threeByTwo(l);
             for (int c = l->LVCOLCOUNT() - 1; c >= 0; --c)
                 l->LVCOLDELETE(c);
         },
         {},
         {{}, {}}},
        {"first column deleted: the sub-items move left",
         [&](TControl *l) {
             threeByTwo(l);
             l->LVCOLDELETE(0);
         },
         {"b", "c"},
         {{"1b", "1c"}, {"2b", "2c"}}},
        {"CLEAR keeps the columns",
         [&](TControl *l) {
             threeByTwo(l);
             l->CLEAR();
         },
         {"a", "b", "c"},
         {}},
        {"rows added after CLEAR start at 0",
         [&](TControl *l) {
             threeByTwo(l);
             l->CLEAR();
             EXPECT_EQ(l->LVITEMADD("new"), 0);
         },
         {"a", "b", "c"},
         {{"new", "", ""}}},
        {"LVITEMADD gives the new row's index",
         [](TControl *l) {
             l->LVCOLADD("n", TTextAlign::taLeft, 50);
             for (int i = 0; i < 5; ++i)
                 EXPECT_EQ(l->LVITEMADD(std::to_string(i)), i);
         },
         {"n"},
         {{"0"}, {"1"}, {"2"}, {"3"}, {"4"}}},
        {"cells never set read empty",
         [](TControl *l) {
             l->LVCOLADD("a", TTextAlign::taLeft, 50);
             l->LVCOLADD("b", TTextAlign::taLeft, 50);
             l->LVCOLADD("c", TTextAlign::taLeft, 50);
             l->LVITEMADD("x");
             l->LVITEMADD("y");
             l->LVSETITEMTEXT(1, 2, "z");
         },
         {"a", "b", "c"},
         {{"x", "", ""}, {"y", "", "z"}}},
        {"an earlier row set later, a cell overwritten",
         [](TControl *l) {
             l->LVCOLADD("a", TTextAlign::taLeft, 50);
             l->LVCOLADD("b", TTextAlign::taLeft, 50);
             l->LVITEMADD("first");
             l->LVITEMADD("second");
             l->LVSETITEMTEXT(1, 1, "second b");
             l->LVSETITEMTEXT(0, 1, "first b");
             l->LVSETITEMTEXT(0, 0, "FIRST");
             l->LVSETITEMTEXT(1, 1, "");
         },
         {"a", "b"},
         {{"FIRST", "first b"}, {"second", ""}}},
        {"columns added after the rows",
         [](TControl *l) {
             l->LVITEMADD("lonely");
             l->LVCOLADD("late", TTextAlign::taLeft, 50);
         },
         {"late"},
         {{"lonely"}}},
    };
    for (const auto &c : cases) {
        ListFixture f;
        c.steps(f.list);
        EXPECT_EQ(FormSession::headers(f.list), c.headers) << c.name;
        EXPECT_EQ(FormSession::cells(f.list), c.cells) << c.name;
        EXPECT_EQ(f.list->LVCOUNT(), static_cast<int>(c.cells.size())) << c.name;

        // The view shows the same once the handler is back in the loop.
        FormSession::settle();
        QAbstractItemModel *model = f.view()->model();
        ASSERT_EQ(model->columnCount(), static_cast<int>(c.headers.size())) << c.name;
        ASSERT_EQ(model->rowCount(), static_cast<int>(c.cells.size())) << c.name;
        for (int col = 0; col < model->columnCount(); ++col)
            EXPECT_EQ(model->headerData(col, Qt::Horizontal).toString().toStdString(), c.headers[col]) << c.name;
        for (int r = 0; r < model->rowCount(); ++r)
            for (int col = 0; col < model->columnCount(); ++col)
                EXPECT_EQ(model->index(r, col).data().toString().toStdString(), c.cells[r][col])
                    << c.name << " " << r << "," << col;
    }
}

TEST(ListView, ColumnsKeepTextAlignmentAndWidth)
{
    ListFixture f;
    f.list->LVCOLADD("left", TTextAlign::taLeft, 41);
    f.list->LVCOLADD("right", TTextAlign::taRight, 77);
    f.list->LVITEMADD("x");
    FormSession::settle();
    EXPECT_EQ(f.list->GETLVCOLTEXT(1), "right");
    EXPECT_EQ(f.list->GETLVCOLTEXT(2), ""); // no such column
    EXPECT_EQ(f.list->LVCOLALIGN(1), TTextAlign::taRight);
    EXPECT_EQ(f.list->LVCOLWIDTH(1), 77);
    EXPECT_EQ(f.view()->columnWidth(0), 41);
    EXPECT_EQ(f.view()->columnWidth(1), 77);
    const auto align = f.view()->model()->index(0, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    EXPECT_TRUE(align & Qt::AlignRight);
}

TEST(ListView, TapSelectsOneWholeRow)
{
    ListFixture f;
    f.fill(3, 4);
    EXPECT_EQ(f.states(), (std::vector<unsigned>{0, 0, 0, 0}));

    f.tap(1);
    EXPECT_EQ(f.states(), (std::vector<unsigned>{0, kSelected, 0, 0}));
    EXPECT_EQ(f.list->LVGETITEMSTATE(1, LVIS_SELECTED), LVIS_SELECTED);
    EXPECT_EQ(f.clicks, 1);
    // The whole row shows selected, not the one cell.
    EXPECT_EQ(f.view()->selectionModel()->selectedIndexes().size(), 3);

    // Another tap, with or without Ctrl or Shift, moves the one selection.
    f.tap(3, Qt::ControlModifier);
    EXPECT_EQ(f.states(), (std::vector<unsigned>{0, 0, 0, kSelected}));
    f.tap(0, Qt::ShiftModifier);
    EXPECT_EQ(f.states(), (std::vector<unsigned>{kSelected, 0, 0, 0}));
    EXPECT_EQ(f.clicks, 3);

    // Rows outside the list have no state.
    EXPECT_EQ(f.list->LVGETITEMSTATE(4, 15), 0u);
    EXPECT_EQ(f.list->LVGETITEMSTATE(-1, 15), 0u);
}

TEST(ListView, SetItemStateMovesTheSelectionAndTheViewShowsIt)
{
    ListFixture f;
    f.fill(2, 3);
    f.tap(0);
    f.list->LVSETITEMSTATE(2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(f.states(), (std::vector<unsigned>{0, 0, kSelected}));
    FormSession::settle();
    QModelIndexList rows = f.view()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().row(), 2);

    f.list->LVSETITEMSTATE(2, 0, LVIS_SELECTED);
    EXPECT_EQ(f.states(), (std::vector<unsigned>{0, 0, 0}));
    EXPECT_TRUE(f.view()->selectionModel()->selectedRows().isEmpty());

    // CLEAR drops the selection with the rows.
    f.tap(1);
    f.list->CLEAR();
    f.list->LVITEMADD("a");
    f.list->LVITEMADD("b");
    FormSession::settle();
    EXPECT_EQ(f.states(), (std::vector<unsigned>{0, 0}));
    EXPECT_TRUE(f.view()->selectionModel()->selectedRows().isEmpty());
}

TEST(ListView, DoubleTapReachesTheHandlerWithItsPlace)
{
    ListFixture f;
    f.fill(2, 3);
    const QPoint at = f.rowPoint(2);
    // Through the window, as the system delivers a double tap.
    QWidget *window = f.view()->window();
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, f.view()->viewport()->mapTo(window, at));
    FormSession::settle();
    EXPECT_EQ(f.clicks, 2); // each tap is a click as well
    ASSERT_EQ(f.doubleClicks.size(), 1u);
    EXPECT_EQ(f.doubleClicks[0].button, 1);
    EXPECT_EQ(f.doubleClicks[0].x, at.x());
    EXPECT_EQ(f.doubleClicks[0].y, at.y());
    EXPECT_EQ(f.list->LVGETITEMSTATE(2, LVIS_SELECTED), LVIS_SELECTED);
}

// Qt's row header keeps room for every row it has seen; after a long list
// is replaced by a short one the view lets that header go, and the short
// list looks and answers as any other.
TEST(ListView, ShortListAfterALongOneLetsTheLongOnesRowHeaderGo)
{
    ListFixture f;
    f.fill(2, 100000);
    const int rowHeight = f.view()->rowHeight(0);
    QPointer<QHeaderView> longHeader = f.view()->verticalHeader();
    ASSERT_EQ(longHeader->count(), 100000);

    f.list->CLEAR();
    for (const char *text : {"a", "b", "c"})
        f.list->LVITEMADD(text);
    FormSession::settle();
    EXPECT_TRUE(longHeader.isNull()); // its room for 100000 rows is freed
    QHeaderView *header = f.view()->verticalHeader();
    EXPECT_EQ(header->count(), 3);
    EXPECT_FALSE(header->isVisibleTo(f.view()));
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Fixed);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(f.view()->rowHeight(r), rowHeight) << r;
    EXPECT_EQ(f.view()->verticalScrollBar()->maximum(), 0);
    f.tap(1);
    EXPECT_EQ(f.states(), (std::vector<unsigned>{0, kSelected, 0}));
    EXPECT_EQ(f.view()->selectionModel()->selectedIndexes().size(), 2);

    // A list that shrinks a little keeps its header.
    f.list->CLEAR();
    f.fill(0, 70000);
    header = f.view()->verticalHeader();
    f.list->CLEAR();
    f.fill(0, 60000);
    EXPECT_EQ(f.view()->verticalHeader(), header);
    EXPECT_EQ(header->count(), 60000);
}

TEST(ListView, ModelAgreesWithTheStoreAfterTheSync)
{
    ListFixture f;
    QAbstractItemModel *model = f.view()->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QtWarningCatcher log; // the tester reports through qWarning

    f.fill(3, 50);
    EXPECT_EQ(model->rowCount(), 50);
    f.list->LVCOLDELETE(1);
    f.list->LVSETITEMTEXT(10, 1, "changed");
    // Until the loop runs, the view keeps what it last saw.
    EXPECT_EQ(model->columnCount(), 3);
    FormSession::settle();
    EXPECT_EQ(model->columnCount(), 2);
    EXPECT_EQ(model->index(10, 1).data().toString(), QStringLiteral("changed"));
    EXPECT_EQ(model->index(11, 1).data().toString(), QStringLiteral("r11c2"));

    f.list->CLEAR();
    FormSession::settle();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->columnCount(), 2);
    f.list->LVITEMADD("one");
    FormSession::settle();
    EXPECT_EQ(model->rowCount(), 1);

    EXPECT_EQ(log.warnings, std::vector<std::string>{});
}

TEST(ListView, ChangesOfOneHandlerReachTheViewOnce)
{
    ListFixture f;
    f.fill(2, 0);
    QSignalSpy resets(f.view()->model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(f.view()->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(f.view()->model(), &QAbstractItemModel::dataChanged);
    // One handler, as the fill of a query result runs.
    dispatchEvent([&] {
        for (int r = 0; r < 1000; ++r) {
            f.list->LVITEMADD("row");
            f.list->LVSETITEMTEXT(r, 1, std::to_string(r));
        }
    });
    EXPECT_EQ(resets.count(), 0); // nothing before the loop runs
    FormSession::settle();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(inserts.count(), 0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(f.view()->model()->rowCount(), 1000);
    EXPECT_EQ(f.view()->model()->index(999, 1).data().toString(), QStringLiteral("999"));
}

// A fill writes aside while the list shows its old rows; those rows' blocks
// are then kept for the next fill, so that a List tapped again writes into
// pages the process has. No more is kept than the rows shown hold, and the
// kept blocks go when the list has rested.
TEST(ListView, AFillKeepsTheBlocksOfTheRowsBeforeForTheNext)
{
    ListFixture f;
    const std::vector<std::string> headers = {"n", "text"};
    const std::string filler(200, 'x');
    const auto fill = [&](int rows) {
        f.list->fillRows(headers, 50, [&](RowSink &sink) {
            for (int i = 0; i < rows; ++i) {
                const CellValue cells[] = {CellValue::ofInteger(i), CellValue::ofText(filler)};
                sink.addRow(cells);
            }
        });
        FormSession::settle();
    };
    const ListStore &store = f.list->store();
    const std::size_t before = ListStore::bytesInUse();
    fill(40000); // several blocks
    const std::size_t held = store.heldBytes();
    ASSERT_GT(held, std::size_t(4) << 20);
    EXPECT_EQ(store.spareBytes(), 0u); // the rows before were none

    fill(40000);
    EXPECT_EQ(store.heldBytes(), held);
    EXPECT_GT(store.spareBytes(), held / 2); // the first fill's, but for its small first block and trimmed tails
    EXPECT_LE(store.spareBytes(), held);
    EXPECT_EQ(ListStore::bytesInUse(), before + held); // kept blocks are not the budget's
    const std::size_t kept = store.spareBytes();
    fill(40000); // into the kept blocks: the second fill's are kept now
    EXPECT_EQ(store.spareBytes(), kept);

    fill(3); // few rows keep few: the blocks of the many go
    EXPECT_LE(store.spareBytes(), store.heldBytes());
    EXPECT_EQ(f.list->LVGETITEMTEXT(2, 0), "2");
    f.list->store().releaseSpares();
    EXPECT_EQ(store.spareBytes(), 0u);
}

// The line of a list's rows and their time, as its menu and its accessible
// description give it.
TEST(ListView, RowsAndTimeLine)
{
    struct Case {
        std::int64_t rows, ms;
        const char *text;
    };
    const Case cases[] = {
        {0, -1, "0 rows"},
        {1, 0, "1 row \u00B7 < 1 ms"},
        {2, 1, "2 rows \u00B7 1 ms"},
        {999, 999, "999 rows \u00B7 999 ms"},
        {3503, 76, "3,503 rows \u00B7 76 ms"},
        {10000000, 123456, "10,000,000 rows \u00B7 123,456 ms"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rowsAndTimeText(c.rows, c.ms), c.text);

    // A fill a handler makes is timed from the handler's start; one made
    // outside a handler is not timed; CLEAR forgets the time.
    ListFixture f;
    const std::vector<std::string> headers = {"n"};
    const auto fill = [&](int rows) {
        f.list->fillRows(headers, 50, [&](RowSink &sink) {
            for (int i = 0; i < rows; ++i) {
                const CellValue cells[] = {CellValue::ofInteger(i)};
                sink.addRow(cells);
            }
        });
    };
    const auto description = [&] {
        FormSession::settle();
        return f.view()->accessibleDescription().toStdString();
    };
    fill(1234);
    EXPECT_EQ(description(), "1,234 rows");
    dispatchEvent([&] {
        QTest::qWait(30);
        fill(3);
    });
    const std::string timed = description();
    EXPECT_EQ(listSummaryText(*f.list), timed);
    ASSERT_TRUE(timed.starts_with("3 rows \u00B7 ")) << timed;
    EXPECT_GE(std::stoi(timed.substr(std::string("3 rows \u00B7 ").size())), 30) << timed;
    f.list->CLEAR();
    EXPECT_EQ(description(), "0 rows");
}

} // namespace
