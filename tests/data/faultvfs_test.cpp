// A disk that fails under the program: every read, write, sync and lock call
// that a handler makes is failed in turn. Each time the handler reports as it
// should, the cursor is the arrow again, the next action works, and the file
// is still a sound database.
#include "support/faultvfs.h"
#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"
#include "platform/runloop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// Integrity through a read-write connection of its own, so that a journal
// left hot by a failed commit is rolled back first, as any later user would.
std::string integrity(const std::string &path)
{
    sqlite3 *db = nullptr;
    std::string result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                result += reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        } else {
            result = sqlite3_errmsg(db);
        }
        sqlite3_finalize(stmt);
    } else {
        result = "cannot open";
    }
    sqlite3_close(db);
    return result;
}

const char *const kFixture = R"(
    CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);
    CREATE INDEX t_v ON t(v);
    WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300)
    INSERT INTO t SELECT x, printf('%0100d', x) FROM c;
    CREATE VIEW v AS SELECT id FROM t WHERE id < 10;
)";
const char *const kOldValue = "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001";

struct Attempt {
    FormSession &session;
    ScriptedAnswerer &dialogs;
    const std::string &path;
    TFORM1 *f() const { return session.form(); }
};

bool foundOk(const Attempt &r)
{
    return r.f()->LBLDBLOC->GETCAPTION() == r.path && CONNECT && r.f()->LISTTBL->LVCOUNT() == 2 &&
           r.f()->LBLDBLOC6->GETCAPTION() == "Table = 1" && r.f()->LBLDBLOC7->GETCAPTION() == "View = 1";
}

bool listedOk(const Attempt &r)
{
    return r.session.topPanel() == r.f()->PNLBROW && r.f()->LISTBROW->LVCOUNT() == 300;
}

struct FaultCase {
    const char *name;
    std::function<void(Attempt &)> setup;          // runs before the disk fails
    std::function<void(Attempt &)> action;         // the handler under the failing disk
    // After the action: the handler either did its whole work or reported its
    // failure in its own way; anything else is a fault.
    std::function<void(Attempt &, bool &succeeded)> check;
    std::function<void(Attempt &)> next;           // the next action, on a sound disk again
};

void openAndShow(Attempt &r, int menuItem)
{
    r.session.open(r.dialogs, r.path);
    ASSERT_TRUE(foundOk(r));
    r.f()->MAINMENU1->CHOOSE(menuItem);
}

const std::vector<FaultCase> &faultCases()
{
    static const std::vector<FaultCase> cases = {
        {"Find",
         [](Attempt &) {},
         [](Attempt &r) { r.session.open(r.dialogs, r.path); },
         [](Attempt &r, bool &succeeded) {
             succeeded = foundOk(r);
             if (!succeeded) {
                 EXPECT_EQ(r.f()->LBLDBLOC->GETCAPTION(), "Error loading database");
                 EXPECT_FALSE(CONNECT);
             }
             EXPECT_TRUE(r.dialogs.boxes.empty()); // the label is the only report
         },
         [](Attempt &r) {
             r.session.open(r.dialogs, r.path);
             EXPECT_TRUE(foundOk(r));
         }},
        {"List",
         [](Attempt &r) {
             openAndShow(r, N3);
             FormSession::select(r.f()->LISTTBL, 0); // "t"
         },
         [](Attempt &r) { FormSession::click(r.f()->BUTTON7); },
         [](Attempt &r, bool &succeeded) {
             succeeded = r.dialogs.boxes.empty();
             if (succeeded) {
                 EXPECT_TRUE(listedOk(r));
             } else {
                 // The layer's own text, shown where the failure escaped.
                 ASSERT_EQ(r.dialogs.boxes.size(), 1u);
                 EXPECT_FALSE(r.dialogs.boxes[0].text.empty());
                 EXPECT_EQ(r.dialogs.boxes[0].flags & MB_ICONMASK, MB_ICONWARNING);
                 EXPECT_EQ(r.session.topPanel(), r.f()->PNLTABLE);
             }
         },
         [](Attempt &r) {
             r.dialogs.boxes.clear();
             FormSession::click(r.f()->BUTTON7);
             EXPECT_TRUE(listedOk(r));
             EXPECT_TRUE(r.dialogs.boxes.empty());
         }},
        {"Run UPDATE then COMMIT",
         [](Attempt &r) { openAndShow(r, N4); },
         [](Attempt &r) {
             r.session.run("UPDATE t SET v = 'changed' WHERE id = 1");
             r.session.run("COMMIT");
         },
         [](Attempt &r, bool &succeeded) {
             succeeded = r.dialogs.boxes.empty();
             for (const MessageBoxCall &box : r.dialogs.boxes)
                 EXPECT_EQ(box.text, "Error SQL..!!");
             EXPECT_EQ(FormSession::cells(r.f()->LISTDATA), (std::vector<std::vector<std::string>>{{"No Result"}}));
         },
         [](Attempt &r) {
             r.session.run("SELECT v FROM t WHERE id = 1");
             ASSERT_EQ(r.f()->LISTDATA->LVCOUNT(), 1);
             const std::string v = r.f()->LISTDATA->LVGETITEMTEXT(0, 0);
             EXPECT_TRUE(v == "changed" || v == kOldValue) << v;
         }},
    };
    return cases;
}

} // namespace

TEST(FaultInjection, EveryFailingDiskCallIsReportedAndLeavesASoundFile)
{
    TempDir dir;
    const std::string pristine = dir.file("pristine.db");
    makeDatabase(pristine, kFixture);
    FaultVfs vfs;

    for (const FaultCase &c : faultCases()) {
        // One pass on a sound disk tells how many calls the handler makes.
        long calls = 0;
        for (long n = 0; n == 0 || n <= calls; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", failing call " + std::to_string(n));
            const std::string path = dir.file("db" + std::to_string(n) + ".db");
            std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
            bool succeeded = false;
            bool wasFailed = false;
            {
                ScriptedAnswerer dialogs;
                FormSession session;
                Attempt r{session, dialogs, path};
                c.setup(r);
                vfs.arm(n);
                c.action(r);
                vfs.disarm();
                wasFailed = vfs.hasFailed();
                if (n == 0)
                    calls = vfs.calls();
                EXPECT_EQ(session->FORM->CURSOR(), IDC_ARROW);
                c.check(r, succeeded);
                if (n == 0) {
                    EXPECT_TRUE(succeeded) << "the handler fails on a sound disk";
                }
                c.next(r);
                EXPECT_EQ(session->FORM->CURSOR(), IDC_ARROW);
            }
            EXPECT_EQ(integrity(path), "ok");
            if (c.name == std::string("Run UPDATE then COMMIT") && succeeded) {
                EXPECT_EQ(queryColumn(path, "SELECT v FROM t WHERE id = 1"), std::vector<std::string>{"changed"})
                    << "the run reported success";
            }
            if (n > 0) {
                EXPECT_TRUE(wasFailed);
            }
            if (HasFatalFailure())
                return;
        }
        EXPECT_GT(calls, 0) << c.name;
    }
}

namespace {

// Answers like the scripted one, except that the first dialog or message box
// of the handler runs out of memory.
class StarvedAnswerer : public ScriptedAnswerer {
public:
    int messageBox(const MessageBoxCall &call) override
    {
        starve();
        return ScriptedAnswerer::messageBox(call);
    }
    std::optional<std::string> fileDialog(const FileDialogCall &call) override
    {
        starve();
        return ScriptedAnswerer::fileDialog(call);
    }
    bool isStarved = true;

private:
    void starve()
    {
        if (isStarved) {
            isStarved = false;
            throw std::bad_alloc();
        }
    }
};

} // namespace

TEST(FaultInjection, AnAllocationFailureInAHandlerIsReportedAndTheProgramGoesOn)
{
    TempDir dir;
    const std::string path = dir.file("a.db");
    makeDatabase(path, "CREATE TABLE t(a); INSERT INTO t VALUES (1);");

    struct Case {
        const char *name;
        int panel;                           // menu item of the panel to work on
        std::function<void(TFORM1 *)> prepare;
        std::function<TControl *(TFORM1 *)> button;
    };
    const std::vector<Case> cases = {
        {"Find", N2, [](TFORM1 *) {}, [](TFORM1 *f) { return f->BUTTON1; }},
        {"List without a selection", N3, [](TFORM1 *) {}, [](TFORM1 *f) { return f->BUTTON7; }},
        {"Run of a wrong text", N4, [](TFORM1 *f) { f->SQLCMD->SETCAPTION("nonsense"); }, [](TFORM1 *f) { return f->BUTTON2; }},
        {"Save", N4, [](TFORM1 *) {}, [](TFORM1 *f) { return f->BUTTON4; }},
        {"Load", N4, [](TFORM1 *) {}, [](TFORM1 *f) { return f->BUTTON5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StarvedAnswerer dialogs;
        dialogs.isStarved = false;
        FormSession session;
        session.open(dialogs, path);
        ASSERT_TRUE(CONNECT);
        session->MAINMENU1->CHOOSE(c.panel);
        TControl *panel = session.topPanel();
        c.prepare(session.form());
        dialogs.isStarved = true;
        FormSession::click(c.button(session.form()));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, "Out of memory: the action could not be finished.");
        EXPECT_EQ(session->FORM->CURSOR(), IDC_ARROW);
        EXPECT_EQ(session.topPanel(), panel);
        // The program goes on: the next action works.
        session->MAINMENU1->CHOOSE(N4);
        session.run("SELECT a FROM t");
        EXPECT_EQ(FormSession::cells(session->LISTDATA), (std::vector<std::vector<std::string>>{{"1"}}));
    }
}
