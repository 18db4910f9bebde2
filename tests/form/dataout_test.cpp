// Data out of every list: its menu opens on a right click, a held press, the
// Menu key and Shift+F10, its first line greyed with the list's rows and
// the time their fill took; "Copy Cell" puts the selected row's cell under
// the pointer on the clipboard, "Copy Row" and Ctrl+C the selected row,
// "Copy All" the header and every row, "Save as CSV…" the same as a file;
// items with nothing to take are greyed.
#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"
#include "platform/control_p.h"
#include "platform/longwork.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

struct MenuSeen {
    std::vector<std::string> items;
    std::vector<bool> enabled;
};

// Opens the list's menu by open, reads its items, then chooses the one
// named choose (or closes the menu when it is empty).
MenuSeen throughMenu(const std::function<void()> &open, const std::string &choose = {})
{
    MenuSeen seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMenu *menu = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<QMenu *>(w); m && m->isVisible() && m->objectName() == "ROWMENU")
                menu = m;
        if (!menu)
            return;
        poll.stop();
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            seen.items.push_back(action->text().toStdString());
            seen.enabled.push_back(action->isEnabled());
            if (action->text().toStdString() == choose)
                chosen = action;
        }
        if (chosen)
            chosen->trigger();
        menu->close();
    });
    poll.start(10);
    open();
    FormSession::settle();
    return seen;
}

QAbstractItemView *viewOf(TControl *list) { return static_cast<QAbstractItemView *>(qtWidget(list)); }

void rightClick(TControl *list, QPoint at = QPoint(5, 5))
{
    QWidget *port = viewOf(list)->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, port->mapToGlobal(at));
    QApplication::sendEvent(port, &event);
}

// The menu's first line: the rows, then the time when the fill was a
// handler's that the platform ran and timed.
void expectRowsLine(const std::string &line, const std::string &rows, bool isTimed)
{
    if (!isTimed) {
        EXPECT_EQ(line, rows);
        return;
    }
    const std::string before = rows + " \u00B7 ", after = " ms";
    ASSERT_TRUE(line.starts_with(before) && line.ends_with(after)) << line;
    const std::string time = line.substr(before.size(), line.size() - before.size() - after.size());
    EXPECT_TRUE(time == "< 1" || (!time.empty() && time[0] != '0' &&
                                  time.find_first_not_of("0123456789,") == std::string::npos))
        << line;
}


std::string clipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

// After the line of rows and a separator.
const std::vector<std::string> kItems = {"Copy Cell", "Copy Row", "Copy All", "Save as CSV\u2026", "Sort by", "Find\u2026"};

std::vector<std::string> itemsOf(const MenuSeen &seen) { return {seen.items.begin() + 2, seen.items.end()}; }
std::vector<bool> enabledOf(const MenuSeen &seen) { return {seen.enabled.begin() + 2, seen.enabled.end()}; }

struct Browse {
    TempDir dir;
    ScriptedAnswerer dialogs;
    FormSession session;
    std::string path = dir.file("club.db3");
    TFORM1 *f() const { return session.form(); }
    Browse()
    {
        makeDatabase(path, "CREATE TABLE members(name TEXT, note TEXT);"
                           "INSERT INTO members VALUES ('Ann', 'says \"hi\"'), ('Bo', 'a, b'), ('Cy', NULL);"
                           "CREATE TABLE nobody(x);");
        session.open(dialogs, path);
    }
};

} // namespace

TEST(DataOut, EveryListCopiesAndSavesWhatItShows)
{
    struct Case {
        const char *name;
        std::function<TControl *(Browse &)> show; // brings the list up, filled
        bool isTimed;                             // by a handler the platform ran
    };
    const Case cases[] = {
        {"LISTTBL", [](Browse &b) { b.f()->MAINMENU1->CHOOSE(N3); return b.f()->LISTTBL; }, false},
        {"LISTBROW", [](Browse &b) { b.session.onObject("members", b.f()->BUTTON7); return b.f()->LISTBROW; }, true},
        {"LISTDETIL", [](Browse &b) { b.session.onObject("members", b.f()->BUTTON8); return b.f()->LISTDETIL; }, true},
        {"LISTDATA",
         [](Browse &b) {
             b.f()->MAINMENU1->CHOOSE(N4);
             b.f()->SQLCMD->SETCAPTION("select name, note from members");
             FormSession::click(b.f()->BUTTON2);
             return b.f()->LISTDATA;
         },
         true},
        {"LISTBROW of Detail",
         [](Browse &b) {
             b.f()->MAINMENU1->CHOOSE(N4);
             b.f()->SQLCMD->SETCAPTION("select name, note from members");
             FormSession::click(b.f()->BUTTON2);
             FormSession::select(b.f()->LISTDATA, 0);
             FormSession::click(b.f()->BUTTON3);
             return b.f()->LISTBROW;
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Browse b;
        TControl *list = c.show(b);
        ASSERT_GT(list->LVCOUNT(), 0);
        // What the list shows, as the copy and the file must give it.
        const std::vector<std::string> headers = FormSession::headers(list);
        const auto rows = FormSession::cells(list);
        const auto record = [](const std::vector<std::string> &cells, bool isCsv) {
            std::string line;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i)
                    line += isCsv ? "," : "\t";
                const std::string &cell = cells[i];
                const bool quote = cell.find_first_of(isCsv ? ",\"\r\n" : "\t\"\r\n") != std::string::npos;
                std::string field;
                for (char ch : cell)
                    field += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                line += quote ? "\"" + field + "\"" : field;
            }
            return line + (isCsv ? "\r\n" : "\n");
        };

        // No row selected: "Copy Cell" and "Copy Row" greyed.
        MenuSeen seen = throughMenu([&] { rightClick(list); });
        ASSERT_EQ(seen.items.size(), kItems.size() + 2);
        expectRowsLine(seen.items[0], std::to_string(rows.size()) + " rows", c.isTimed);
        EXPECT_FALSE(seen.enabled[0]);
        EXPECT_EQ(itemsOf(seen), kItems);
        EXPECT_EQ(enabledOf(seen), (std::vector<bool>{false, false, true, true, true, true}));
        EXPECT_EQ(viewOf(list)->accessibleDescription().toStdString(), seen.items[0]);

        // A row selected: Ctrl+C and "Copy Row" give it.
        const int pick = 1;
        FormSession::select(list, pick);
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(viewOf(list), Qt::Key_C, Qt::ControlModifier);
        FormSession::settle();
        EXPECT_EQ(clipboardText(), record(rows[static_cast<std::size_t>(pick)], false));
        QGuiApplication::clipboard()->clear();
        seen = throughMenu([&] { rightClick(list); }, "Copy Row");
        EXPECT_EQ(enabledOf(seen), (std::vector<bool>{true, true, true, true, true, true}));
        EXPECT_EQ(clipboardText(), record(rows[static_cast<std::size_t>(pick)], false));

        // "Copy Cell": the selected row's cell in the column under the
        // pointer, wherever in the list the pointer is; from the keyboard,
        // the current cell's column.
        for (int column = 0; column < list->LVCOLCOUNT(); ++column) {
            QAbstractItemView *view = viewOf(list);
            const QPoint over = view->visualRect(view->model()->index(0, column)).center();
            QGuiApplication::clipboard()->setText(QStringLiteral("before"));
            throughMenu([&] { rightClick(list, over); }, "Copy Cell");
            EXPECT_EQ(clipboardText(), rows[static_cast<std::size_t>(pick)][static_cast<std::size_t>(column)]) << column;
        }
        throughMenu([&] { QTest::keyClick(viewOf(list), Qt::Key_Menu); }, "Copy Cell");
        EXPECT_EQ(clipboardText(), rows[static_cast<std::size_t>(pick)][0]);

        // "Copy All": the header line, then every row in the list's order.
        std::string all = record(headers, false);
        std::string csv = record(headers, true);
        for (const auto &row : rows) {
            all += record(row, false);
            csv += record(row, true);
        }
        throughMenu([&] { QTest::keyClick(viewOf(list), Qt::Key_F10, Qt::ShiftModifier); }, "Copy All");
        EXPECT_EQ(clipboardText(), all);

        // "Save as CSV…": the save dialog, then the file.
        const std::string file = b.dir.file(std::string(c.name) + ".csv");
        b.dialogs.chooseFile(file);
        throughMenu([&] { QTest::keyClick(viewOf(list), Qt::Key_Menu); }, kItems[3]);
        ASSERT_FALSE(b.dialogs.dialogs.empty());
        const FileDialogCall &call = b.dialogs.dialogs.back();
        EXPECT_TRUE(call.isSave);
        EXPECT_EQ(call.filter, "CSV file|*.csv|All Files|*.*");
        EXPECT_TRUE(call.options & OFN_OVERWRITEPROMPT);
        EXPECT_EQ(readFile(file), csv);
        EXPECT_EQ(FormSession::cells(list), rows) << "the list is as it was";
    }
}

// An empty list greys every item; a held press opens the menu too.
TEST(DataOut, AnEmptyListGreysEveryItem)
{
    Browse b;
    b.session.onObject("nobody", b.f()->BUTTON7);
    TControl *list = b.f()->LISTBROW;
    ASSERT_EQ(list->LVCOUNT(), 0);
    const MenuSeen seen = throughMenu([&] {
        QWidget *port = viewOf(list)->viewport();
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QTest::qWait(900);
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    });
    ASSERT_EQ(seen.items.size(), kItems.size() + 2);
    expectRowsLine(seen.items[0], "0 rows", true);
    EXPECT_EQ(itemsOf(seen), kItems);
    EXPECT_EQ(enabledOf(seen), (std::vector<bool>{false, false, false, false, false, false}));
}

// A large list taken out is long work: Esc stops "Copy All" with the
// clipboard as it was and "Save as CSV…" with the old file; a disk that fills
// up leaves the old file too, and says why.
TEST(DataOut, AStoppedOrFailedTakeLeavesWhatWasThere)
{
    Browse b;
    b.f()->MAINMENU1->CHOOSE(N4);
    b.session.run("select * from (with recursive n(i) as (select 1 union all select i + 1 from n where i < 400000) "
                  "select i, 'row number ' || i, i * 0.5 from n)");
    TControl *list = b.f()->LISTDATA;
    ASSERT_EQ(list->LVCOUNT(), 400000);
    const std::string file = b.dir.file("kept.csv");
    const std::string old = "old,content\r\n";
    struct Case {
        const char *name;
        const char *item;
        bool isStop; // else the disk fills up
    };
    const Case cases[] = {
        {"Copy All stopped", "Copy All", true},
        {"Save as CSV stopped", "Save as CSV\u2026", true},
        {"Save as CSV on a full disk", "Save as CSV\u2026", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, old);
        QGuiApplication::clipboard()->setText(QStringLiteral("copied before"));
        b.dialogs.boxes.clear();
        b.dialogs.chooseFile(file);
        {
            // Esc as the work begins: the stop waits for its first look.
            std::optional<FileSizeLimit> full;
            if (c.isStop)
                requestStop();
            else
                full.emplace(1 << 20);
            throughMenu([&] { rightClick(list); }, c.item);
        }
        EXPECT_EQ(readFile(file), old);
        EXPECT_EQ(clipboardText(), "copied before");
        ASSERT_EQ(b.dialogs.boxes.size(), 1u);
        if (c.isStop) {
            EXPECT_EQ(b.dialogs.boxes[0].text, kStatementStopped);
        } else {
            EXPECT_NE(b.dialogs.boxes[0].text.find(file), std::string::npos) << b.dialogs.boxes[0].text;
            EXPECT_NE(b.dialogs.boxes[0].text.find("File too large"), std::string::npos) << b.dialogs.boxes[0].text;
        }
        EXPECT_EQ(list->LVCOUNT(), 400000);
    }
}
