// "Detail" and the double tap in the SQL browser's result: the selected row
// as field/value pairs in the viewer, taken from what the list shows.
#include "support/testsupport.h"

#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"
#include "platform/control_p.h"

#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// The SQL browser in front, over a small price list.
struct Browser {
    Browser()
    {
        path = dir.file("shop.db");
        makeDatabase(path, "CREATE TABLE p(id INTEGER PRIMARY KEY, name TEXT, price REAL);"
                           "INSERT INTO p VALUES (1, 'tea', 1.5), (2, 'cake', NULL), (3, 'jam', 0.25);");
        session.open(dialogs, path);
        session->N4MENU(session->MAINMENU1, N4);
        dialogs.boxes.clear();
    }
    // Something in the viewer beforehand, so that a detail must replace it.
    void fillViewerByList()
    {
        FormSession::select(session->LISTTBL, 0);
        session->BUTTON7CLICK(session->BUTTON7);
        session->BUTTON10CLICK(session->BUTTON10);
        FormSession::settle();
        ASSERT_EQ(FormSession::headers(session->LISTBROW), (Names{"id", "name", "price"}));
    }

    CursorAnswerer dialogs;
    TempDir dir;
    std::string path;
    FormSession session;
};

void expectFieldValueLayout(const TControl *list)
{
    ASSERT_EQ(FormSession::headers(list), (Names{"Field", "Value"}));
    EXPECT_EQ(list->LVCOLWIDTH(0), 100);
    EXPECT_EQ(list->LVCOLWIDTH(1), 150);
    EXPECT_EQ(list->LVCOLALIGN(0), TTextAlign::taLeft);
    EXPECT_EQ(list->LVCOLALIGN(1), TTextAlign::taLeft);
}

TEST(SqlBrowserDetail, ShowsTheSelectedRowOrSaysWhy)
{
    struct Case {
        const char *name;
        const char *sql;      // nullptr: nothing run yet
        int selected;         // -1: no selection
        Rows pairs;           // what the viewer lists
        bool isRaised;        // the viewer comes to the front
        const char *message;  // nullptr: none
    };
    const Case cases[] = {
        {"second of three rows", "select id, name, price from p order by id", 1,
         {{"id", "2"}, {"name", "cake"}, {"price", ""}}, true, nullptr},
        {"columns in the list's order", "select price, id from p order by id", 2, {{"price", "0.25"}, {"id", "3"}},
         true, nullptr},
        {"a single field", "select name from p order by id", 0, {{"name", "tea"}}, true, nullptr},
        {"the no-result row", "update p set price = 2 where id = 2", 0, {{"Record", "No Result"}}, true, nullptr},
        {"no row selected", "select id, name from p", -1, {}, false, "Select one  from the list first"},
        {"nothing run yet", nullptr, -1, {}, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Browser b;
        b.fillViewerByList();
        if (c.sql)
            b.session.run(c.sql);
        if (c.selected >= 0)
            FormSession::select(b.session->LISTDATA, c.selected);
        const Rows before = FormSession::cells(b.session->LISTDATA);
        b.dialogs.boxes.clear();

        FormSession::click(b.session->BUTTON3);

        expectFieldValueLayout(b.session->LISTBROW);
        EXPECT_EQ(FormSession::cells(b.session->LISTBROW), c.pairs);
        EXPECT_EQ(b.session.topPanel(), c.isRaised ? b.session->PNLBROW : b.session->PNLBROWSER);
        if (c.message) {
            ASSERT_EQ(b.dialogs.boxes.size(), 1u);
            EXPECT_EQ(b.dialogs.boxes[0].text, c.message);
            EXPECT_EQ(b.dialogs.boxes[0].title, "Velotab Browser ");
            EXPECT_EQ(b.dialogs.boxes[0].flags, 64u);
            EXPECT_EQ(b.dialogs.boxes[0].owner, nullptr);
            EXPECT_EQ(b.dialogs.cursors.back(), IDC_APPSTARTING);
        } else {
            EXPECT_TRUE(b.dialogs.boxes.empty());
        }
        EXPECT_EQ(b.session->FORM->CURSOR(), IDC_ARROW);
        EXPECT_EQ(FormSession::cells(b.session->LISTDATA), before);
        EXPECT_EQ(selectedRow(*b.session->LISTDATA), c.selected);
    }
}

// After "nothing run yet" the viewer is left empty; "List" still fills it.
TEST(SqlBrowserDetail, ListFillsTheViewerAfterAnEmptyDetail)
{
    Browser b;
    FormSession::click(b.session->BUTTON3);
    FormSession::select(b.session->LISTTBL, 0);
    b.session->BUTTON7CLICK(b.session->BUTTON7);
    FormSession::settle();
    EXPECT_EQ(FormSession::headers(b.session->LISTBROW), (Names{"id", "name", "price"}));
    EXPECT_EQ(b.session->LISTBROW->LVCOUNT(), 3);
    EXPECT_EQ(b.session.topPanel(), b.session->PNLBROW);
}

// A double tap on a row selects it by the list's own press and shows it as
// "Detail" does; "Close" then uncovers the SQL browser as it was.
TEST(SqlBrowserDetail, DoubleTapShowsTheRowAndCloseReturns)
{
    Browser b;
    b.session.run("select id, name, price from p order by id");
    FormSession::settle();
    auto *view = static_cast<QTableView *>(qtWidget(b.session->LISTDATA));
    const QPoint onRow3 = view->visualRect(view->model()->index(2, 1)).center();
    ASSERT_TRUE(view->viewport()->rect().contains(onRow3));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, onRow3);
    FormSession::settle();

    EXPECT_TRUE(b.dialogs.boxes.empty());
    EXPECT_EQ(selectedRow(*b.session->LISTDATA), 2);
    expectFieldValueLayout(b.session->LISTBROW);
    EXPECT_EQ(FormSession::cells(b.session->LISTBROW), (Rows{{"id", "3"}, {"name", "jam"}, {"price", "0.25"}}));
    EXPECT_EQ(b.session.topPanel(), b.session->PNLBROW);
    EXPECT_EQ(b.session->FORM->CURSOR(), IDC_ARROW);

    const Rows shown = FormSession::cells(b.session->LISTDATA);
    FormSession::click(b.session->BUTTON10);
    EXPECT_EQ(b.session.topPanel(), b.session->PNLBROWSER);
    EXPECT_EQ(FormSession::cells(b.session->LISTDATA), shown);
    EXPECT_EQ(selectedRow(*b.session->LISTDATA), 2);
}

} // namespace
