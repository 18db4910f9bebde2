// Sorting a list by a tap on a header and finding rows through its find
// strip, as the user sees them: the cells by place, the selected record, the
// header's sort indicator, type-ahead, the data taken out of the list, the
// strip's keys, and the window's layout that the strip leaves alone.
#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"
#include "platform/control_p.h"
#include "platform/longwork.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

QTableView *viewOf(TControl *list) { return static_cast<QTableView *>(qtWidget(list)); }

void tapHeader(TControl *list, int column)
{
    QHeaderView *header = viewOf(list)->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    FormSession::settle();
}

// The header's sort indicator: the column, and 'a' or 'd'; -1 when none.
std::pair<int, char> indicator(TControl *list)
{
    const QHeaderView *header = viewOf(list)->horizontalHeader();
    return {header->sortIndicatorSection(), header->sortIndicatorOrder() == Qt::AscendingOrder ? 'a' : 'd'};
}

std::vector<std::string> column(const TControl *list, int c)
{
    std::vector<std::string> out;
    for (int r = 0; r < list->LVCOUNT(); ++r)
        out.push_back(list->LVGETITEMTEXT(r, c));
    return out;
}

// The place of the selected row by the selected-row rule; -1 when none.
int selectedPlace(const TControl *list)
{
    for (int r = 0; r < list->LVCOUNT(); ++r)
        if (list->LVGETITEMSTATE(r, LVIS_SELECTED) & LVIS_SELECTED)
            return r;
    return -1;
}

bool isInView(TControl *list, int place)
{
    QTableView *view = viewOf(list);
    const QRect at = view->visualRect(view->model()->index(place, 0));
    return at.isValid() && view->viewport()->rect().contains(at.center());
}

QWidget *strip(TControl *list) { return viewOf(list)->findChild<QWidget *>("FINDSTRIP"); }
QLineEdit *findText(TControl *list) { return viewOf(list)->findChild<QLineEdit *>("FINDTEXT"); }
std::string findCount(TControl *list)
{
    return viewOf(list)->findChild<QLabel *>("FINDCOUNT")->text().toStdString();
}

// Lets the filter finish: its count loses the mark of one running.
void waitForFilter(TControl *list)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10'000) {
        FormSession::settle();
        const std::string count = findCount(list);
        if (count.size() < 3 || count.compare(count.size() - 3, 3, "\u2026") != 0)
            return;
        QTest::qWait(5);
    }
    ADD_FAILURE() << "the filter did not finish";
}

void typeFind(TControl *list, const QString &text)
{
    findText(list)->setText(text);
    waitForFilter(list);
}

std::string clipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

// The list's menu opened by the Menu key, and the item named choose chosen;
// "Sort by/name" is the item "name" of the submenu "Sort by".
void chooseFromMenu(TControl *list, const std::string &choose)
{
    const std::size_t slash = choose.find('/');
    const std::string top = choose.substr(0, slash);
    const std::string sub = slash == std::string::npos ? std::string() : choose.substr(slash + 1);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible() && menu->objectName() == "ROWMENU") {
                poll.stop();
                for (QAction *action : menu->actions()) {
                    if (action->text().toStdString() != top)
                        continue;
                    if (sub.empty())
                        action->trigger();
                    else
                        for (QAction *item : action->menu()->actions())
                            if (item->text().toStdString() == sub)
                                item->trigger();
                }
                menu->close();
            }
    });
    poll.start(10);
    QTest::keyClick(viewOf(list), Qt::Key_Menu);
    FormSession::settle();
}

// Every named widget of the window, where it stands: the strip must move none.
std::map<std::string, QRect> layoutOf(QWidget *window)
{
    std::map<std::string, QRect> out;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const QString name = w->objectName();
        if (name.isEmpty() || name.startsWith(QStringLiteral("FIND")) || name.startsWith(QStringLiteral("qt_")))
            continue;
        out[name.toStdString()] = QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    }
    return out;
}

// Six fruit with a number each, run into LISTDATA: two that tie, a NULL, a
// real, capitals that sort before small letters by their bytes.
struct Fruit {
    TempDir dir;
    ScriptedAnswerer dialogs;
    FormSession session;
    std::string path = dir.file("fruit.db3");
    TFORM1 *f() const { return session.form(); }
    TControl *list() const { return f()->LISTDATA; }
    Fruit()
    {
        makeDatabase(path, "CREATE TABLE t(name TEXT, n);"
                           "INSERT INTO t VALUES ('pear', 3), ('Apple', NULL), ('fig', 10), ('apricot', 2.5),"
                           " ('Banana', 3), ('grape', -1);");
        session.open(dialogs, path);
        f()->MAINMENU1->CHOOSE(N4);
        session.run("select name, n from t");
    }
};

const std::vector<std::string> kAsCame = {"pear", "Apple", "fig", "apricot", "Banana", "grape"};

} // namespace

// Each tap on a header: ascending, descending (ties as they were), then the
// order the rows came in; the selected record stays selected and in view.
TEST(SortFind, HeaderTapsSortByTheColumnThenBackAgain)
{
    struct Tap {
        int column;
        std::vector<std::string> names; // column 0, by place
        std::pair<int, char> indicator;
    };
    const Tap taps[] = {
        {1, {"Apple", "grape", "apricot", "pear", "Banana", "fig"}, {1, 'a'}},
        {1, {"fig", "pear", "Banana", "apricot", "grape", "Apple"}, {1, 'd'}},
        {1, kAsCame, {-1, 'a'}},
        {0, {"Apple", "Banana", "apricot", "fig", "grape", "pear"}, {0, 'a'}},
        {1, {"Apple", "grape", "apricot", "Banana", "pear", "fig"}, {1, 'a'}}, // the tie in the order by name
    };
    Fruit fruit;
    TControl *list = fruit.list();
    FormSession::select(list, 2); // fig
    for (const Tap &tap : taps) {
        tapHeader(list, tap.column);
        EXPECT_EQ(column(list, 0), tap.names);
        EXPECT_EQ(indicator(list), tap.indicator);
        const int place = selectedPlace(list);
        ASSERT_GE(place, 0);
        EXPECT_EQ(list->LVGETITEMTEXT(place, 0), "fig");
        EXPECT_TRUE(isInView(list, place));
    }
    // The same from the keyboard, through the list's menu.
    const Tap chosen[] = {
        {0, {"Apple", "Banana", "apricot", "fig", "grape", "pear"}, {0, 'a'}}, // "Sort by/name"
        {0, {"pear", "grape", "fig", "apricot", "Banana", "Apple"}, {0, 'd'}}, // "Sort by/Descending"
        {0, kAsCame, {-1, 'a'}},                                               // "Sort by/Unsorted"
    };
    const char *const items[] = {"Sort by/name", "Sort by/Descending", "Sort by/Unsorted"};
    for (std::size_t i = 0; i < std::size(items); ++i) {
        chooseFromMenu(list, items[i]);
        EXPECT_EQ(column(list, 0), chosen[i].names) << items[i];
        EXPECT_EQ(indicator(list), chosen[i].indicator) << items[i];
        EXPECT_EQ(list->LVGETITEMTEXT(selectedPlace(list), 0), "fig");
    }
    // Type-ahead goes by the rows as shown: after fig, in the order by
    // name descending, the next that starts with an "a" is apricot, then
    // Apple.
    chooseFromMenu(list, "Sort by/Descending");
    FormSession::select(list, 2);
    ASSERT_EQ(list->LVGETITEMTEXT(2, 0), "fig");
    QTest::keyClick(viewOf(list), Qt::Key_A);
    FormSession::settle();
    EXPECT_EQ(list->LVGETITEMTEXT(selectedPlace(list), 0), "apricot");
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClick(viewOf(list), Qt::Key_A);
    FormSession::settle();
    EXPECT_EQ(list->LVGETITEMTEXT(selectedPlace(list), 0), "Apple");
    // A new fill shows the query's order, unsorted.
    tapHeader(list, 1);
    fruit.session.run("select name, n from t");
    EXPECT_EQ(column(list, 0), kAsCame);
    EXPECT_EQ(indicator(list).first, -1);
}

// Keys typed faster than the filter runs: each starts it again, a longer
// text looks only through the rows shown, and the list ends with the rows of
// the last text, as SQLite counts them.
TEST(SortFind, TypingWhileTheFilterRunsEndsWithTheLastText)
{
    Fruit fruit;
    TControl *list = fruit.list();
    const std::string rows = "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000)"
                             " SELECT x, 'n' || (x * 7) AS s FROM c)";
    fruit.session.run("select x, s from " + rows);
    ASSERT_EQ(list->LVCOUNT(), 300'000);
    tapHeader(list, 1);
    tapHeader(list, 1);
    QTest::keyClick(viewOf(list), Qt::Key_F, Qt::ControlModifier);
    for (const char *text : {"1", "12", "123", "12", "N12", "n128", "12"})
        findText(list)->setText(QString::fromLatin1(text)); // no wait between keys
    waitForFilter(list);
    const auto want = plainRows(fruit.path, "select x from " + rows +
                                                " where instr(x, '12') or instr(s, '12') order by s desc");
    ASSERT_EQ(list->LVCOUNT(), static_cast<int>(want.size()) - 1);
    for (int r = 0; r < list->LVCOUNT(); r += 997)
        EXPECT_EQ(list->LVGETITEMTEXT(r, 0), want[static_cast<std::size_t>(r) + 1][0]);
    const std::string found = std::to_string(want.size() - 1); // five digits
    EXPECT_EQ(findCount(list), found.substr(0, 2) + "," + found.substr(2) + " of 300,000");
}

// After a sort and a filter, whatever reads the list by place reads the
// rows shown: Detail, Copy Row, Copy All, Save as CSV. Esc brings every row
// back in the sort's order; a new fill closes the strip.
TEST(SortFind, DataOutTakesTheShownRowsInTheShownOrder)
{
    Fruit fruit;
    TControl *list = fruit.list();
    tapHeader(list, 1);
    QTest::keyClick(viewOf(list), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(strip(list) && strip(list)->isVisible());
    typeFind(list, "AP"); // either case
    const Rows shown = {{"Apple", ""}, {"grape", "-1"}, {"apricot", "2.5"}};
    EXPECT_EQ(FormSession::cells(list), shown);
    EXPECT_EQ(findCount(list), "3 of 6");

    chooseFromMenu(list, "Copy All");
    EXPECT_EQ(clipboardText(), "name\tn\nApple\t\ngrape\t-1\napricot\t2.5\n");
    const std::string file = fruit.dir.file("shown.csv");
    fruit.dialogs.chooseFile(file);
    chooseFromMenu(list, "Save as CSV\u2026");
    EXPECT_EQ(readFile(file), "name,n\r\nApple,\r\ngrape,-1\r\napricot,2.5\r\n");

    FormSession::select(list, 1);
    QTest::keyClick(viewOf(list), Qt::Key_C, Qt::ControlModifier);
    FormSession::settle();
    EXPECT_EQ(clipboardText(), "grape\t-1\n");
    FormSession::click(fruit.f()->BUTTON3); // "Detail"
    EXPECT_EQ(FormSession::cells(fruit.f()->LISTBROW), (Rows{{"name", "grape"}, {"n", "-1"}}));
    fruit.f()->PNLBROWSER->BRINGTOFRONT();
    FormSession::settle();

    // A longer text looks through the rows shown; a shorter one through all.
    typeFind(list, "APR");
    EXPECT_EQ(FormSession::cells(list), (Rows{{"apricot", "2.5"}}));
    typeFind(list, "p");
    EXPECT_EQ(column(list, 0), (std::vector<std::string>{"Apple", "grape", "apricot", "pear"}));
    // A sort while filtered sorts the rows shown.
    tapHeader(list, 1);
    EXPECT_EQ(column(list, 0), (std::vector<std::string>{"pear", "apricot", "grape", "Apple"}));
    tapHeader(list, 1);
    EXPECT_EQ(column(list, 0), (std::vector<std::string>{"pear", "Apple", "apricot", "grape"}));
    tapHeader(list, 1);

    FormSession::select(list, 1); // grape
    QTest::keyClick(findText(list), Qt::Key_Escape);
    FormSession::settle();
    EXPECT_FALSE(strip(list)->isVisible());
    EXPECT_EQ(column(list, 0), (std::vector<std::string>{"Apple", "grape", "apricot", "pear", "Banana", "fig"}));
    EXPECT_EQ(list->LVGETITEMTEXT(selectedPlace(list), 0), "grape");

    QTest::keyClick(viewOf(list), Qt::Key_F, Qt::ControlModifier);
    typeFind(list, "fig");
    fruit.session.run("select name, n from t");
    EXPECT_FALSE(strip(list)->isVisible());
    EXPECT_EQ(column(list, 0), kAsCame);
}

// The strip's keys: Enter and F3 select the next shown row, round at the
// end, Shift+F3 the one before, each brought into view; Esc closes it. It
// covers the list's bottom edge and moves no control of the window. A paste
// of several lines finds its first; a text of 100,000 characters finds none.
TEST(SortFind, FindStripKeysAndLayout)
{
    Fruit fruit;
    TControl *list = fruit.list();
    QWidget *window = qtWidget(fruit.f()->FORM);
    const std::map<std::string, QRect> before = layoutOf(window);
    chooseFromMenu(list, "Find\u2026");
    ASSERT_TRUE(strip(list) && strip(list)->isVisible());
    EXPECT_TRUE(findText(list)->hasFocus());
    // Nothing typed yet: the rows (and the time of a Run the platform timed),
    // as the menu's first line.
    EXPECT_EQ(findCount(list).rfind("6 rows", 0), 0u) << findCount(list);
    EXPECT_EQ(layoutOf(window), before);
    const QRect at = strip(list)->geometry();
    EXPECT_EQ(at.bottom(), viewOf(list)->rect().bottom());
    EXPECT_EQ(at.width(), viewOf(list)->width());

    typeFind(list, "a"); // every fruit but the fig
    ASSERT_EQ(column(list, 0), (std::vector<std::string>{"pear", "Apple", "apricot", "Banana", "grape"}));
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::string selected;
    };
    const Key keys[] = {
        {Qt::Key_Return, Qt::NoModifier, "pear"},   // none selected: the first
        {Qt::Key_F3, Qt::NoModifier, "Apple"},
        {Qt::Key_Enter, Qt::KeypadModifier, "apricot"},
        {Qt::Key_F3, Qt::ShiftModifier, "Apple"},
        {Qt::Key_F3, Qt::ShiftModifier, "pear"},
        {Qt::Key_F3, Qt::ShiftModifier, "grape"},   // round to the last
        {Qt::Key_F3, Qt::NoModifier, "pear"},       // and on to the first
    };
    for (const Key &k : keys) {
        QTest::keyClick(findText(list), k.key, k.modifiers);
        FormSession::settle();
        const int place = selectedPlace(list);
        ASSERT_GE(place, 0);
        EXPECT_EQ(list->LVGETITEMTEXT(place, 0), k.selected);
        EXPECT_TRUE(isInView(list, place));
        EXPECT_TRUE(findText(list)->hasFocus());
    }
    EXPECT_EQ(layoutOf(window), before);

    findText(list)->setText(QStringLiteral("ap\nple"));
    EXPECT_EQ(findText(list)->text(), "ap");
    waitForFilter(list);
    EXPECT_EQ(findCount(list), "3 of 6");
    typeFind(list, QString(100'000, QLatin1Char('a')));
    EXPECT_EQ(findText(list)->text().size(), 100'000);
    EXPECT_EQ(findCount(list), "0 of 6");

    QTest::keyClick(findText(list), Qt::Key_Escape);
    FormSession::settle();
    EXPECT_FALSE(strip(list)->isVisible());
    EXPECT_EQ(column(list, 0), kAsCame);
    EXPECT_EQ(list->LVGETITEMTEXT(selectedPlace(list), 0), "pear");
    EXPECT_TRUE(viewOf(list)->hasFocus());
    EXPECT_EQ(layoutOf(window), before);
}

// Esc in the middle of a sort: the order, the sort indicator and the
// selection stay as they were, and the user is told of the stop.
TEST(SortFind, AStoppedSortLeavesTheOrderAsItWas)
{
    Fruit fruit;
    TControl *list = fruit.list();
    fruit.session.run("select x, k from (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c"
                      " WHERE x < 1000000) SELECT x, (x * 7919) % 1000003 AS k FROM c)");
    ASSERT_EQ(list->LVCOUNT(), 1'000'000) << list->LVGETITEMTEXT(0, 0) << " " << fruit.dialogs.boxes.size();
    tapHeader(list, 0);
    tapHeader(list, 0); // descending by x
    FormSession::select(list, 3);
    const std::vector<std::string> first = {list->LVGETITEMTEXT(0, 0), list->LVGETITEMTEXT(1, 0),
                                            list->LVGETITEMTEXT(999'999, 0)};
    ASSERT_EQ(first, (std::vector<std::string>{"1000000", "999999", "1"}));
    fruit.dialogs.boxes.clear();
    {
        StopAfterGuard stop(1);
        tapHeader(list, 1);
    }
    ASSERT_EQ(fruit.dialogs.boxes.size(), 1u);
    EXPECT_EQ(fruit.dialogs.boxes[0].text, kStatementStopped);
    EXPECT_EQ((std::vector<std::string>{list->LVGETITEMTEXT(0, 0), list->LVGETITEMTEXT(1, 0),
                                        list->LVGETITEMTEXT(999'999, 0)}),
              first);
    EXPECT_EQ(indicator(list), (std::pair<int, char>{0, 'd'}));
    EXPECT_EQ(list->LVGETITEMTEXT(selectedPlace(list), 0), "999997");
    // Not stopped, the same tap sorts.
    tapHeader(list, 1);
    EXPECT_EQ(list->LVGETITEMTEXT(0, 1), "1");
    EXPECT_EQ(indicator(list), (std::pair<int, char>{1, 'a'}));
}
