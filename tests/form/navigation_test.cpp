// Which panel is in front: the stacking at start, the menu, the viewer's
// "Close", the show handler, and the way out through "Quit" or a close.
#include "platform/control_p.h"
#include "platform/runloop.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// CONNECT as the test needs it, put back at the end.
class ConnectGuard {
public:
    explicit ConnectGuard(bool value) : m_saved(CONNECT) { CONNECT = value; }
    ~ConnectGuard() { CONNECT = m_saved; }
    ConnectGuard(const ConnectGuard &) = delete;
    ConnectGuard &operator=(const ConnectGuard &) = delete;

private:
    bool m_saved;
};

std::vector<std::string> names(const std::vector<TControl *> &controls)
{
    std::vector<std::string> out;
    for (TControl *c : controls)
        out.push_back(c->NAME());
    return out;
}

// The control a tap at the given point of the window would reach, among the
// panels and their children.
QWidget *widgetAt(TControl *form, QPoint inWindow)
{
    return qtWidget(form)->childAt(inWindow);
}

bool isInside(QWidget *w, TControl *control)
{
    for (QWidget *p = w; p; p = p->parentWidget())
        if (p == qtWidget(control))
            return true;
    return false;
}

using Field = TControl *TFORM1::*;

QMenuBar *menuBar(TFORM1 *f) { return qtWidget(f->FORM)->findChild<QMenuBar *>(QStringLiteral("MAINMENU1")); }

TEST(Navigation, StackingAtStartAndAfterTheShow)
{
    FormSession s(false);
    // The first-created sibling lies on top until the window is shown.
    EXPECT_EQ(names(s->FORM->children()),
              (std::vector<std::string>{"PNLBROW", "PNLBROWSER", "PNLCONN", "PNLME", "PNLTABLE"}));
    EXPECT_EQ(s->PNLBROW->STACKINDEX(), 0);
    EXPECT_EQ(names(s->PNLTABLE->children()),
              (std::vector<std::string>{"SQLTEXT", "BUTTON6", "BUTTON7", "BUTTON8", "BUTTON9", "LISTDETIL", "LISTTBL"}));
    // SQLTEXT and LISTDETIL share their place: SQLTEXT is the one seen.
    EXPECT_LT(s->SQLTEXT->STACKINDEX(), s->LISTDETIL->STACKINDEX());
    EXPECT_TRUE(isInside(qtWidget(s->PNLTABLE)->childAt(100, 200), s->SQLTEXT));
    // The picture, created last, lies behind the About panel's labels.
    EXPECT_EQ(s->IMAGESHOW1->STACKINDEX(), 6);
    EXPECT_TRUE(isInside(qtWidget(s->PNLME)->childAt(120, 95), s->LBLDBLOC8));
    EXPECT_FALSE(s->FORM->VISIBLE());

    s->FORM->SETVISIBLE(true);
    FormSession::settle();
    EXPECT_EQ(s.topPanel(), s->PNLME);
    EXPECT_TRUE(isInside(widgetAt(s->FORM, QPoint(120, 140)), s->PNLME));
    // Panels are covered, never hidden.
    for (TControl *panel : s->FORM->children())
        EXPECT_TRUE(qtWidget(panel)->isVisible()) << panel->NAME();
}

TEST(Navigation, MenuItemsRaiseThePanelOfTheTable)
{
    struct Row {
        const char *name;
        int item;
        bool connected;
        Field expected;
    };
    const Row rows[] = {
        {"Connection, no database", N2, false, &TFORM1::PNLCONN},
        {"Connection, database open", N2, true, &TFORM1::PNLCONN},
        {"Table Browser, no database", N3, false, &TFORM1::PNLCONN},
        {"Table Browser, database open", N3, true, &TFORM1::PNLTABLE},
        {"SQL Browser, no database", N4, false, &TFORM1::PNLCONN},
        {"SQL Browser, database open", N4, true, &TFORM1::PNLBROWSER},
        {"This ..., no database", N6, false, &TFORM1::PNLME},
        {"This ..., database open", N6, true, &TFORM1::PNLME},
    };
    const Field starts[] = {&TFORM1::PNLBROW, &TFORM1::PNLBROWSER, &TFORM1::PNLCONN, &TFORM1::PNLME,
                            &TFORM1::PNLTABLE};
    FormSession s;
    ScriptedAnswerer dialogs;
    for (const Row &row : rows) {
        ConnectGuard connect(row.connected);
        for (Field start : starts) {
            (s.form()->*start)->BRINGTOFRONT();
            s->MAINMENU1->CHOOSE(row.item);
            EXPECT_EQ(s.topPanel(), s.form()->*row.expected) << row.name << " from " << (s.form()->*start)->NAME();
        }
    }
    EXPECT_TRUE(dialogs.boxes.empty()); // no message, only the panel
}

TEST(Navigation, ItemsThatChangeNothing)
{
    FormSession s;
    ScriptedAnswerer dialogs;
    ConnectGuard connect(true);
    struct Row {
        const char *name;
        std::function<void()> raise;
        std::function<void()> act;
    };
    const Row rows[] = {
        {"Connection while it is in front", [&] { s->PNLCONN->BRINGTOFRONT(); }, [&] { s->MAINMENU1->CHOOSE(N2); }},
        {"Table Browser while it is in front", [&] { s->PNLTABLE->BRINGTOFRONT(); },
         [&] { s->MAINMENU1->CHOOSE(N3); }},
        {"SQL Browser while it is in front", [&] { s->PNLBROWSER->BRINGTOFRONT(); },
         [&] { s->MAINMENU1->CHOOSE(N4); }},
        {"This ... while About is in front", [&] { s->PNLME->BRINGTOFRONT(); }, [&] { s->MAINMENU1->CHOOSE(N6); }},
        {"About  on the bar", [&] { s->PNLTABLE->BRINGTOFRONT(); }, [&] { s->MAINMENU1->CHOOSE(N5); }},
        {"About 's own handler", [&] { s->PNLCONN->BRINGTOFRONT(); }, [&] { s->N5MENU(s->MAINMENU1, N5); }},
        {"Tools on the bar", [&] { s->PNLBROWSER->BRINGTOFRONT(); }, [&] { s->MAINMENU1->CHOOSE(N1); }},
        {"a tap on the connection panel", [&] { s->PNLCONN->BRINGTOFRONT(); },
         [&] { QTest::mouseClick(qtWidget(s->PNLCONN), Qt::LeftButton, {}, QPoint(200, 200)); }},
        {"a tap on the table list", [&] { s->PNLTABLE->BRINGTOFRONT(); },
         [&] { QTest::mouseClick(static_cast<QTableView *>(qtWidget(s->LISTTBL))->viewport(), Qt::LeftButton); }},
        {"a tap on the structure list", [&] { s->PNLTABLE->BRINGTOFRONT(); s->LISTDETIL->BRINGTOFRONT(); },
         [&] { QTest::mouseClick(static_cast<QTableView *>(qtWidget(s->LISTDETIL))->viewport(), Qt::LeftButton); }},
        {"a tap on the viewer's list", [&] { s->PNLBROW->BRINGTOFRONT(); },
         [&] { QTest::mouseClick(static_cast<QTableView *>(qtWidget(s->LISTBROW))->viewport(), Qt::LeftButton); }},
    };
    for (const Row &row : rows) {
        row.raise();
        FormSession::settle();
        const auto panels = names(s->FORM->children());
        const auto inTable = names(s->PNLTABLE->children());
        row.act();
        FormSession::settle();
        EXPECT_EQ(names(s->FORM->children()), panels) << row.name;
        EXPECT_EQ(names(s->PNLTABLE->children()), inTable) << row.name;
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST(Navigation, CloseUncoversThePanelTheViewerWasRaisedFrom)
{
    TempDir dir;
    const std::string db = dir.file("nav.db3");
    makeDatabase(db, "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'one'), (2, 'two');");
    FormSession s;
    ScriptedAnswerer dialogs;
    s.open(dialogs, db);
    ASSERT_TRUE(CONNECT);

    // "List" on the table browser, then "Close".
    s->MAINMENU1->CHOOSE(N3);
    FormSession::select(s->LISTTBL, 0);
    FormSession::click(s->BUTTON7);
    EXPECT_EQ(s.topPanel(), s->PNLBROW);
    FormSession::click(s->BUTTON10);
    EXPECT_EQ(s.topPanel(), s->PNLTABLE);

    // "Detail" on the SQL browser, then "Close".
    s->MAINMENU1->CHOOSE(N4);
    s.run("select * from t");
    FormSession::select(s->LISTDATA, 1);
    FormSession::click(s->BUTTON3);
    EXPECT_EQ(s.topPanel(), s->PNLBROW);
    FormSession::click(s->BUTTON10);
    EXPECT_EQ(s.topPanel(), s->PNLBROWSER);

    // The viewer left open under another panel stays covered.
    s->MAINMENU1->CHOOSE(N3);
    FormSession::click(s->BUTTON7);
    EXPECT_EQ(s.topPanel(), s->PNLBROW);
    s->MAINMENU1->CHOOSE(N4);
    EXPECT_EQ(s.topPanel(), s->PNLBROWSER);
    s->MAINMENU1->CHOOSE(N3);
    EXPECT_EQ(s.topPanel(), s->PNLTABLE);
    // What the SQL browser showed is still there after the detour.
    EXPECT_EQ(s->SQLCMD->GETCAPTION(), "select * from t");
    EXPECT_EQ(s->LISTDATA->LVCOUNT(), 2);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST(Navigation, ShowingTheWindowAgainBringsTheAboutPanelBack)
{
    FormSession s;
    int shows = 0;
    s->FORM->SETONSHOW([&](TOBJ *sender) {
        ++shows;
        s->KOLFORM1SHOW(sender);
    });
    s->PNLCONN->BRINGTOFRONT();
    s->FORM->SETVISIBLE(false);
    FormSession::settle();
    EXPECT_EQ(s.topPanel(), s->PNLCONN); // hiding changes nothing
    s->FORM->SETVISIBLE(true);
    FormSession::settle();
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(s.topPanel(), s->PNLME);
    // Shown while already shown: not a pass from hidden to shown.
    s->PNLTABLE->BRINGTOFRONT();
    s->FORM->SETVISIBLE(true);
    FormSession::settle();
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(s.topPanel(), s->PNLTABLE);

    // Minimised and restored by the desktop, the window was never hidden:
    // the user finds the panel they left.
    QWindow *window = qtWidget(s->FORM)->windowHandle();
    window->setWindowState(Qt::WindowMinimized);
    FormSession::settle();
    window->setWindowState(Qt::WindowNoState);
    FormSession::settle();
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(s.topPanel(), s->PNLTABLE);
}

TEST(Navigation, SubmenuOpensUpwardAboveTheBar)
{
    FormSession s;
    QMenuBar *bar = menuBar(s.form());
    ASSERT_NE(bar, nullptr);
    for (QAction *top : bar->actions()) {
        SCOPED_TRACE(top->text().toStdString());
        QMenu *menu = top->menu();
        ASSERT_NE(menu, nullptr);
        const QRect item = bar->actionGeometry(top);
        // A tap on the bar's button drops its submenu.
        QTest::mouseClick(bar, Qt::LeftButton, {}, item.center());
        FormSession::settle();
        ASSERT_TRUE(menu->isVisible());
        const QRect shown = menu->geometry();
        const QPoint barTop = bar->mapToGlobal(QPoint(item.left(), 0));
        EXPECT_EQ(shown.bottom() + 1, barTop.y());
        EXPECT_EQ(shown.left(), barTop.x());
        EXPECT_GT(shown.height(), 0);
        menu->hide();
        FormSession::settle();
    }
}

TEST(Navigation, ChoosingThroughTheMenuReachesTheHandler)
{
    FormSession s;
    ConnectGuard connect(true);
    QMenuBar *bar = menuBar(s.form());
    ASSERT_NE(bar, nullptr);
    struct Row {
        const char *bar;
        const char *item;
        Field expected;
    };
    const Row rows[] = {
        {"Tools", "Connection", &TFORM1::PNLCONN},
        {"Tools", "Table Browser", &TFORM1::PNLTABLE},
        {"Tools", "SQL Browser", &TFORM1::PNLBROWSER},
        {"About ", "This ...", &TFORM1::PNLME},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.item);
        QAction *top = nullptr;
        for (QAction *a : bar->actions())
            if (a->text() == QLatin1String(row.bar))
                top = a;
        ASSERT_NE(top, nullptr);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
        FormSession::settle();
        QMenu *menu = top->menu();
        ASSERT_TRUE(menu->isVisible());
        QAction *entry = nullptr;
        for (QAction *a : menu->actions())
            if (a->text() == QLatin1String(row.item))
                entry = a;
        ASSERT_NE(entry, nullptr);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        FormSession::settle();
        EXPECT_FALSE(menu->isVisible());
        EXPECT_EQ(s.topPanel(), s.form()->*row.expected);
    }
}

// RUN releases the window: these tests build the form themselves and let
// RUN free it, so nothing is freed twice.
class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        releaseDataAccess();
        NEWFORM1(m_form, nullptr);
        FORM1 = m_form;
        m_window = qtWidget(m_form->FORM);
        // Should the loop not end, end it, so the test fails instead of hanging.
        m_watchdog.setSingleShot(true);
        QObject::connect(&m_watchdog, &QTimer::timeout, [this] {
            m_isTimedOut = true;
            QCoreApplication::exit(1);
        });
        m_watchdog.start(5000);
    }
    void TearDown() override
    {
        m_watchdog.stop();
        if (m_window) // the loop did not end as it should: free the window here
            m_form->FORM->FREE();
        FORM1 = nullptr;
        releaseDataAccess();
        FormSession::settle();
    }

    // Runs the loop; whenLoaded runs from within it once the window is shown.
    void run(std::function<void()> whenLoaded)
    {
        QTimer::singleShot(0, qApp, [this, whenLoaded] {
            m_topAtStart = m_form->FORM->children().front();
            whenLoaded();
        });
        TControl *handle = m_form->FORM;
        RUN(handle);
        EXPECT_EQ(handle, nullptr);
    }

    TFORM1 *m_form = nullptr;
    QPointer<QWidget> m_window;
    TControl *m_topAtStart = nullptr;
    bool m_isTimedOut = false;
    QTimer m_watchdog;
};

TEST_F(RunLoopTest, QuitEndsTheLoopAndReleasesTheWindow)
{
    ScriptedAnswerer dialogs;
    TControl *about = m_form->PNLME;
    run([this] {
        QMenu *tools = menuBar(m_form)->actions().front()->menu();
        for (QAction *a : tools->actions())
            if (a->text() == QLatin1String("Quit"))
                a->trigger();
    });
    EXPECT_FALSE(m_isTimedOut);
    EXPECT_EQ(m_topAtStart, about); // RUN showed the window: the About panel came to the front
    EXPECT_TRUE(m_window.isNull());
    EXPECT_EQ(APPLET(), nullptr);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(RunLoopTest, CloseFromOutsideEndsTheLoopWithoutAQuestion)
{
    TempDir dir;
    const std::string db = dir.file("open.db3");
    makeDatabase(db, "CREATE TABLE t(a);");
    ScriptedAnswerer dialogs;
    dialogs.chooseFile(db);
    bool isShownAfterClose = false;
    run([&] {
        m_form->BUTTON1CLICK(m_form->BUTTON1); // a database open, as a user would have it
        ASSERT_TRUE(CONNECT);
        // The window manager's close: the window is kept until the loop ends.
        qtWidget(m_form->FORM)->windowHandle()->close();
        isShownAfterClose = m_window && m_window->isVisible();
    });
    EXPECT_FALSE(m_isTimedOut);
    EXPECT_TRUE(isShownAfterClose);
    EXPECT_TRUE(m_window.isNull());
    EXPECT_EQ(dialogs.boxes.size(), 0u);
}

} // namespace
