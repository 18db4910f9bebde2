// "List" and "SQL" give the arrow back before they raise their control, so
// that what comes up is never shown under the busy cursor; "Field(s)" raises
// its list first and gives the arrow back after.
#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"
#include "platform/control_p.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The main window's cursor each time the watched control is raised.
class RaiseWatcher : public QObject {
public:
    explicit RaiseWatcher(TControl *control) : m_widget(qtWidget(control)) { m_widget->installEventFilter(this); }
    ~RaiseWatcher() override { m_widget->removeEventFilter(this); }
    std::vector<int> cursors;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::ZOrderChange)
            cursors.push_back(FORM1->FORM->CURSOR());
        return false;
    }

private:
    QWidget *m_widget;
};

TEST(RaiseCursor, ListAndSqlSetTheArrowBeforeTheyRaise)
{
    TempDir dir;
    const std::string path = dir.file("raise.db");
    makeDatabase(path, "CREATE TABLE t(a); INSERT INTO t VALUES (1); CREATE VIEW v AS SELECT a FROM t;");
    ScriptedAnswerer dialogs;
    FormSession s;
    s.open(dialogs, path);
    s->MAINMENU1->CHOOSE(N3);
    struct Case {
        const char *name;
        TControl *TFORM1::*button;
        TControl *TFORM1::*raised;
        int row; // in LISTTBL: t, then v
        int cursorAtRaise;
    };
    const Case cases[] = {
        {"List of a table", &TFORM1::BUTTON7, &TFORM1::PNLBROW, 0, IDC_ARROW},
        {"List of a view", &TFORM1::BUTTON7, &TFORM1::PNLBROW, 1, IDC_ARROW},
        {"SQL", &TFORM1::BUTTON9, &TFORM1::SQLTEXT, 0, IDC_ARROW},
        {"Field(s)", &TFORM1::BUTTON8, &TFORM1::LISTDETIL, 0, IDC_APPSTARTING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (s.topPanel() == s->PNLBROW)
            FormSession::click(s->BUTTON10);
        // Something else in front first, so that the raise changes the order.
        (c.raised == &TFORM1::LISTDETIL ? s->SQLTEXT : s->LISTDETIL)->BRINGTOFRONT();
        FormSession::select(s->LISTTBL, c.row);
        RaiseWatcher watcher(s.form()->*c.raised);
        FormSession::click(s.form()->*c.button);
        ASSERT_FALSE(watcher.cursors.empty()) << "not raised";
        EXPECT_EQ(watcher.cursors.front(), c.cursorAtRaise);
        EXPECT_EQ(s->FORM->CURSOR(), IDC_ARROW);
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

} // namespace
