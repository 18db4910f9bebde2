// The program without a mouse: Tab stops, keys on buttons and lists, the
// menu bar from the keyboard — on the real form, with Qt's key events.
#include "support/testsupport.h"

#include "form/unit1.h"
#include "platform/control_p.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

QWidget *window(const FormSession &s) { return qtWidget(s->FORM); }

// Where a key goes: the control with the window's focus, else the window.
QWidget *keyTarget(const FormSession &s)
{
    QWidget *w = window(s)->focusWidget();
    return w ? w : window(s);
}

void press(const FormSession &s, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(keyTarget(s), key, mods);
    FormSession::settle();
}

std::string focused(const FormSession &s)
{
    QWidget *w = window(s)->focusWidget();
    return w ? w->objectName().toStdString() : std::string();
}

// Keys for the open menu, as they would come while it has the keyboard.
void pressInMenu(Qt::Key key)
{
    QWidget *popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr) << "no menu is open";
    QTest::keyClick(popup, key);
    FormSession::settle();
}

void activate(const FormSession &s)
{
    window(s)->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(s)));
}

const char *const kSample = "CREATE TABLE club(id INTEGER PRIMARY KEY, name TEXT);"
                            "INSERT INTO club(name) VALUES ('Anna'), ('Tomas'), ('Mei');";

// The form, active, with the small club database opened through "Find".
struct ClubSession {
    ClubSession()
    {
        makeDatabase(dir.file("club.db3"), kSample);
        activate(s);
        s.open(answers, dir.file("club.db3"));
    }
    TempDir dir;
    ScriptedAnswerer answers;
    FormSession s;
};

} // namespace

// Tab goes through the panel in front in reading order and comes round;
// Shift+Tab goes back. Nothing of a covered panel, nor the covered one of
// the two boxes that share a place on the table browser, is ever a stop.
TEST(Keyboard, TabStopsAreTheControlsInFrontInReadingOrder)
{
    struct Case {
        const char *name;
        void (*bringUp)(FormSession &);
        std::vector<std::string> stops;
    };
    const Case cases[] = {
        {"sql browser", [](FormSession &s) { s->PNLBROWSER->BRINGTOFRONT(); },
         {"SQLCMD", "BUTTON4", "BUTTON5", "BUTTON2", "BUTTON3", "LISTDATA"}},
        {"table browser, schema text on top", [](FormSession &s) { s->PNLTABLE->BRINGTOFRONT(); },
         {"LISTTBL", "BUTTON8", "BUTTON9", "BUTTON7", "BUTTON6", "SQLTEXT"}},
        {"table browser, structure on top",
         [](FormSession &s) {
             s->PNLTABLE->BRINGTOFRONT();
             s->LISTDETIL->BRINGTOFRONT();
         },
         {"LISTTBL", "BUTTON8", "BUTTON9", "BUTTON7", "BUTTON6", "LISTDETIL"}},
        {"viewer", [](FormSession &s) { s->PNLBROW->BRINGTOFRONT(); }, {"LISTBROW", "BUTTON10"}},
        {"connection", [](FormSession &s) { s->PNLCONN->BRINGTOFRONT(); }, {"BUTTON1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FormSession s;
        activate(s);
        c.bringUp(s);
        FormSession::settle();
        std::vector<std::string> forward;
        for (std::size_t i = 0; i < c.stops.size(); ++i) {
            press(s, Qt::Key_Tab);
            forward.push_back(focused(s));
        }
        EXPECT_EQ(forward, c.stops);
        press(s, Qt::Key_Tab);
        EXPECT_EQ(focused(s), c.stops.front()) << "Tab comes round to the first";
        std::vector<std::string> backward;
        for (std::size_t i = 0; i < c.stops.size(); ++i) {
            press(s, Qt::Key_Backtab, Qt::ShiftModifier);
            backward.push_back(focused(s));
        }
        const std::vector<std::string> reversed(c.stops.rbegin(), c.stops.rend());
        EXPECT_EQ(backward, reversed);
    }
}

// The About panel has nothing to stop at: the focus stays off the covered
// panels, whatever Qt first gave it to.
TEST(Keyboard, TabOnAboutPanelEntersNoCoveredPanel)
{
    FormSession s;
    activate(s);
    ASSERT_EQ(s.topPanel(), s->PNLME);
    const std::string before = focused(s);
    press(s, Qt::Key_Tab);
    EXPECT_EQ(focused(s), before);
    press(s, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(s), before);
}

// A key pressed while the focus was left on a control that another panel now
// covers does nothing there: no hidden button runs, no hidden text changes.
TEST(Keyboard, CoveredControlTakesNoKeys)
{
    ClubSession club;
    FormSession &s = club.s;
    ScriptedAnswerer &answers = club.answers;
    s->N4MENU(s->MAINMENU1, N4);
    s->SQLCMD->SETCAPTION("select * from club");
    qtWidget(s->SQLCMD)->setFocus();
    FormSession::settle();
    s->N3MENU(s->MAINMENU1, N3); // the table browser covers the SQL text now
    ASSERT_EQ(s.topPanel(), s->PNLTABLE);

    press(s, Qt::Key_X);
    press(s, Qt::Key_Return);
    EXPECT_EQ(s->SQLCMD->GETCAPTION(), "select * from club");

    qtWidget(s->BUTTON2)->setFocus(); // "Run", covered
    FormSession::settle();
    press(s, Qt::Key_Space);
    press(s, Qt::Key_Enter);
    EXPECT_EQ(s->LISTDATA->LVCOUNT(), 0);
    EXPECT_TRUE(answers.boxes.empty());

    press(s, Qt::Key_Tab);
    EXPECT_EQ(focused(s), "LISTTBL") << "Tab enters the panel in front";
}

// The table browser's road by keyboard alone: choose a table with the arrow
// keys, press "List" and then the viewer's "Close" — once with Space, once
// with Enter, once with the keypad's Enter.
TEST(Keyboard, SpaceOrEnterPressesTheFocusedButton)
{
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        const std::unique_ptr<char[]> keyName(QTest::toString(key)); // Qt Test hands over a new[] text
        SCOPED_TRACE(keyName.get());
        ClubSession club;
        FormSession &s = club.s;
        ScriptedAnswerer &answers = club.answers;
        s->N3MENU(s->MAINMENU1, N3);
        press(s, Qt::Key_Tab);
        ASSERT_EQ(focused(s), "LISTTBL");
        press(s, Qt::Key_Down);
        ASSERT_EQ(selectedRow(*s->LISTTBL), 0);
        for (int i = 0; i < 3; ++i)
            press(s, Qt::Key_Tab);
        ASSERT_EQ(focused(s), "BUTTON7");
        press(s, key);
        ASSERT_EQ(s.topPanel(), s->PNLBROW) << "\"List\" shows the records";
        EXPECT_EQ(FormSession::cells(s->LISTBROW).size(), 3u);
        press(s, Qt::Key_Tab);
        press(s, Qt::Key_Tab);
        ASSERT_EQ(focused(s), "BUTTON10");
        press(s, key);
        EXPECT_EQ(s.topPanel(), s->PNLTABLE) << "\"Close\" uncovers the table browser";
        EXPECT_TRUE(answers.boxes.empty());
    }
}

// In the result list the arrow keys move the one selected row, and Enter
// acts as the double tap: the detail of that row on the viewer.
TEST(Keyboard, ArrowKeysSelectAndEnterShowsDetail)
{
    ClubSession club;
    FormSession &s = club.s;
    s->N4MENU(s->MAINMENU1, N4);
    s.run("select name, id from club order by id");
    for (int i = 0; i < 6; ++i)
        press(s, Qt::Key_Tab);
    ASSERT_EQ(focused(s), "LISTDATA");

    press(s, Qt::Key_Down);
    EXPECT_EQ(selectedRow(*s->LISTDATA), 0) << "the first Down selects the top row";
    press(s, Qt::Key_Down);
    press(s, Qt::Key_Down);
    press(s, Qt::Key_Down);
    EXPECT_EQ(selectedRow(*s->LISTDATA), 2) << "Down stops at the last row";
    press(s, Qt::Key_Up);
    EXPECT_EQ(selectedRow(*s->LISTDATA), 1);

    press(s, Qt::Key_Return);
    ASSERT_EQ(s.topPanel(), s->PNLBROW);
    const std::vector<std::vector<std::string>> detail = {{"name", "Tomas"}, {"id", "2"}};
    EXPECT_EQ(FormSession::cells(s->LISTBROW), detail);
}

// F10, or Alt as Qt's bar gives it, opens the menu bar; the arrow keys move
// in it and Enter chooses.
TEST(Keyboard, MenuBarFromTheKeyboard)
{
    ClubSession club;
    FormSession &s = club.s;
    auto *bar = window(s)->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);

    // F10, Down to "Table Browser", Enter.
    press(s, Qt::Key_F10);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(bar->activeAction(), bar->actions().at(0)) << "F10 opens \"Tools\"";
    pressInMenu(Qt::Key_Down);
    pressInMenu(Qt::Key_Down);
    pressInMenu(Qt::Key_Return);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(s.topPanel(), s->PNLTABLE);

    // F10, Right to "About ", Down to "This ...", Enter.
    press(s, Qt::Key_F10);
    pressInMenu(Qt::Key_Right);
    EXPECT_EQ(bar->activeAction(), bar->actions().at(1));
    pressInMenu(Qt::Key_Down);
    pressInMenu(Qt::Key_Return);
    EXPECT_EQ(s.topPanel(), s->PNLME);

    // Alt gives the bar the keyboard; Up opens "Tools" above it.
    QTest::keyPress(keyTarget(s), Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(keyTarget(s), Qt::Key_Alt, Qt::NoModifier);
    FormSession::settle();
    EXPECT_EQ(bar->activeAction(), bar->actions().at(0)) << "Alt highlights \"Tools\"";
    QTest::keyClick(bar, Qt::Key_Up);
    FormSession::settle();
    auto *tools = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(tools, nullptr);
    ASSERT_NE(tools->activeAction(), nullptr);
    EXPECT_EQ(tools->activeAction()->text().toStdString(), "Connection") << "opened from the bar, on its first item";
    pressInMenu(Qt::Key_Return);
    EXPECT_EQ(s.topPanel(), s->PNLCONN);
}
