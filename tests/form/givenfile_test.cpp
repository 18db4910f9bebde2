// A database named on the command line or dropped onto the window: it opens
// as "Find" would open it, with the connection panel in front; a drop while a
// handler runs, or of anything but one file, is refused.
#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "platform/control.h"
#include "platform/control_p.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

struct Summary {
    std::string location, status, tables, views;
    bool connect = false;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Summary &) const = default;
};

void PrintTo(const Summary &s, std::ostream *os)
{
    *os << "{" << s.location << " | " << s.status << " | " << s.tables << " | " << s.views << " | CONNECT "
        << s.connect << " | " << ::testing::PrintToString(s.rows) << "}";
}

Summary summary(const FormSession &s)
{
    TFORM1 *f = s.form();
    return {f->LBLDBLOC->GETCAPTION(), f->LBLDBLOC1->GETCAPTION(), f->LBLDBLOC6->GETCAPTION(),
            f->LBLDBLOC7->GETCAPTION(), CONNECT, FormSession::cells(f->LISTTBL)};
}

Summary club(const std::string &path)
{
    return {path, "Status = Connected", "Table = 1", "View = 1", true, {{"members", "table"}, {"senior", "view"}}};
}

const Summary kAtStart = {"No Database Attached", "Status = Not Connected", "Tabel = 0", "View = 0", false, {}};

void makeClub(const std::string &path)
{
    makeDatabase(path, "CREATE TABLE members(name TEXT, age INTEGER);"
                       "CREATE VIEW senior AS SELECT name FROM members WHERE age > 60;");
}

// What a file manager sends when the user drags files onto the window.
struct DragResult {
    bool isEnterAccepted = false;
    bool isDropAccepted = false;
};

DragResult drag(QWidget *target, const QList<QUrl> &urls, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction)
{
    QMimeData data;
    data.setUrls(urls);
    const QPointF where(target->width() / 2.0, target->height() / 2.0);
    DragResult result;
    QDragEnterEvent enter(where.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    result.isEnterAccepted = enter.isAccepted();
    QDropEvent drop(where, actions, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(target, &drop);
    result.isDropAccepted = drop.isAccepted();
    if (result.isDropAccepted) {
        EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "a move would let the file manager delete the file";
    }
    FormSession::settle();
    return result;
}

QList<QUrl> files(const std::vector<std::string> &paths)
{
    QList<QUrl> urls;
    for (const std::string &p : paths)
        urls << QUrl::fromLocalFile(QString::fromStdString(p));
    return urls;
}

} // namespace

// As the entry does it: the window is shown (the About panel in front), then
// the file opens.
TEST(GivenFile, OpensAsFindWouldWithTheConnectionPanelInFront)
{
    TempDir dir;
    const std::string database = dir.file("club.db3");
    makeClub(database);
    const std::string text = dir.file("notes.txt");
    writeFile(text, "shopping list\n");
    const std::string missing = dir.file("typo.db3");

    struct Case {
        const char *name;
        std::string path;
        Summary expected;
    };
    const Case cases[] = {
        {"a database", database, club(database)},
        {"a text file", text, {"Error loading database", "Status = Not Connected", "Tabel = 0", "View = 0", false, {}}},
        {"a file that is not there", missing,
         {"Error loading database", "Status = Not Connected", "Tabel = 0", "View = 0", false, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FormSession s;
        ASSERT_EQ(s.topPanel(), s->PNLME);
        s->openGivenFile(c.path);
        FormSession::settle();
        EXPECT_EQ(summary(s), c.expected);
        EXPECT_EQ(s.topPanel(), s->PNLCONN);
        EXPECT_EQ(s->FORM->CURSOR(), IDC_ARROW);
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "a mistyped name must not become a new database";

    // The next "Find" offers the file that was opened.
    FormSession s;
    ScriptedAnswerer dialogs;
    s->openGivenFile(database);
    FormSession::click(s->BUTTON1);
    ASSERT_EQ(dialogs.dialogs.size(), 1u);
    EXPECT_EQ(dialogs.dialogs[0].nameField, database);
}

TEST(GivenFile, ADroppedFileOpensWhereverItLands)
{
    TempDir dir;
    const std::string database = dir.file("club.db3");
    makeClub(database);
    FormSession s;
    struct Case {
        const char *name;
        TControl *target;
    };
    // The SQL box takes drops of its own; the file's name must not land in it.
    const Case cases[] = {{"the window", s->FORM}, {"the About panel", s->PNLME}, {"the SQL box", s->SQLCMD}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s->N6MENU(s->MAINMENU1, N6);
        const std::string before = s->SQLCMD->GETCAPTION();
        QWidget *target = qtWidget(c.target);
        if (auto *area = qobject_cast<QAbstractScrollArea *>(target))
            target = area->viewport();
        const DragResult r = drag(target, files({database}));
        EXPECT_TRUE(r.isEnterAccepted);
        EXPECT_TRUE(r.isDropAccepted);
        EXPECT_EQ(summary(s), club(database));
        EXPECT_EQ(s.topPanel(), s->PNLCONN);
        EXPECT_EQ(s->SQLCMD->GETCAPTION(), before);
    }
}

TEST(GivenFile, ADropOfAnythingButOneFileIsRefused)
{
    TempDir dir;
    const std::string a = dir.file("a.db3");
    const std::string b = dir.file("b.db3");
    makeClub(a);
    makeClub(b);
    struct Case {
        const char *name;
        QList<QUrl> urls;
        Qt::DropActions actions;
    };
    const Case cases[] = {
        {"two files", files({a, b}), Qt::CopyAction},
        {"a folder", files({dir.path()}), Qt::CopyAction},
        {"a file that is gone", files({dir.file("gone.db3")}), Qt::CopyAction},
        {"a web address", {QUrl(QStringLiteral("https://example.org/a.db3"))}, Qt::CopyAction},
        {"a move only", files({a}), Qt::MoveAction},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FormSession s;
        const DragResult r = drag(qtWidget(s->FORM), c.urls, c.actions);
        EXPECT_FALSE(r.isEnterAccepted);
        EXPECT_FALSE(r.isDropAccepted);
        EXPECT_EQ(summary(s), kAtStart);
        EXPECT_EQ(s.topPanel(), s->PNLME);
    }
}

// "Find" is running, its dialog up: a file dropped onto the window then must
// not open under it.
TEST(GivenFile, ADropWhileAHandlerRunsIsRefused)
{
    TempDir dir;
    const std::string first = dir.file("first.db3");
    const std::string dropped = dir.file("dropped.db3");
    makeClub(first);
    makeClub(dropped);

    class DropInDialog : public ScriptedAnswerer {
    public:
        QWidget *window = nullptr;
        std::string path;
        DragResult result;
        std::optional<std::string> fileDialog(const FileDialogCall &call) override
        {
            result = drag(window, files({path}));
            return ScriptedAnswerer::fileDialog(call);
        }
    };
    FormSession s;
    DropInDialog dialogs;
    dialogs.window = qtWidget(s->FORM);
    dialogs.path = dropped;
    dialogs.chooseFile(first);
    FormSession::click(s->BUTTON1);
    EXPECT_FALSE(dialogs.result.isEnterAccepted);
    EXPECT_FALSE(dialogs.result.isDropAccepted);
    EXPECT_EQ(summary(s), club(first));

    // Once the handler is back, the same drop opens.
    const DragResult after = drag(qtWidget(s->FORM), files({dropped}));
    EXPECT_TRUE(after.isDropAccepted);
    EXPECT_EQ(summary(s), club(dropped));
}

// A device, a pipe or a folder is no database, whichever way it comes:
// SQLite would take /dev/zero for an empty database and show it connected,
// and would wait forever on a pipe that nobody writes. It fails as a file
// that SQLite cannot open fails.
TEST(GivenFile, WhatIsNoRegularFileIsNoDatabase)
{
    TempDir dir;
    const std::string pipe = dir.file("pipe.db3");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string good = dir.file("club.db3");
    makeClub(good);
    const Summary failed = {"Error loading database", "Status = Connected", "Table = 1", "View = 1", false,
                            {{"members", "table"}, {"senior", "view"}}};
    enum class Way { Find, CommandLine, Drop };
    for (const std::string &path : {std::string("/dev/zero"), pipe, dir.path()})
        for (const Way way : {Way::Find, Way::CommandLine, Way::Drop}) {
            SCOPED_TRACE(path + " by way " + std::to_string(static_cast<int>(way)));
            FormSession s;
            ScriptedAnswerer dialogs;
            s.open(dialogs, good);
            ASSERT_TRUE(CONNECT);
            if (way == Way::Drop) {
                // Refused before it lands: the drag is not taken, the file
                // open before stays.
                const DragResult r = drag(qtWidget(s->FORM), files({path}));
                EXPECT_FALSE(r.isEnterAccepted);
                EXPECT_FALSE(r.isDropAccepted);
                EXPECT_EQ(summary(s), club(good));
                continue;
            }
            if (way == Way::Find)
                s.open(dialogs, path);
            else
                s->openGivenFile(path);
            FormSession::settle();
            EXPECT_EQ(summary(s), failed);
            EXPECT_EQ(s->LBLDBLOC2->GETCAPTION().rfind("Size = ", 0), 0u);
            EXPECT_TRUE(dialogs.boxes.empty());
        }
}

// "Find" offers the databases opened last, newest first, whichever way each
// came: its own dialog, the command line, a drop. A file that did not open
// as a database is not offered, nor one that is gone since; the list keeps
// the ten newest, and the next start of the program finds it again.
TEST(GivenFile, FindOffersTheDatabasesOpenedLastWhicheverWayTheyCame)
{
    const SettingsFolder settings;
    TempDir dir;
    std::filesystem::create_directories(dir.file("other"));
    const auto database = [&](const std::string &name) {
        const std::string path = dir.file(name);
        makeClub(path);
        return path;
    };
    const std::string found = database("found.db3"), named = database("named.db3"),
                      dropped = database("other/dropped.db3");
    const std::string text = dir.file("notes.txt");
    writeFile(text, "shopping list\n");
    using Paths = std::vector<std::string>;
    {
        FormSession s;
        ScriptedAnswerer dialogs;
        const auto offered = [&] {
            dialogs.cancelFile();
            FormSession::click(s->BUTTON1);
            return dialogs.dialogs.back().recentFiles;
        };
        EXPECT_EQ(offered(), Paths{});
        s.open(dialogs, found);
        s->openGivenFile(named);
        ASSERT_TRUE(drag(qtWidget(s->FORM), files({dropped})).isDropAccepted);
        EXPECT_EQ(offered(), (Paths{dropped, named, found}));

        // Neither a file that is no database nor a name that is not there.
        s.open(dialogs, text);
        s->openGivenFile(dir.file("typo.db3"));
        ASSERT_FALSE(CONNECT);
        // A file opened again comes first, once.
        s->openGivenFile(found);
        EXPECT_EQ(offered(), (Paths{found, dropped, named}));
        // Nothing of the dialog's own changes.
        for (const FileDialogCall &call : dialogs.dialogs) {
            EXPECT_EQ(call.title, "Search SQLite3 Database");
            EXPECT_EQ(call.filter, "SQLite3 datafile|*.db3|All Files|*.*");
            EXPECT_EQ(call.options, dialogs.dialogs[0].options);
        }

        std::filesystem::remove(named);
        EXPECT_EQ(offered(), (Paths{found, dropped}));
        Paths many;
        for (int i = 1; i <= 11; ++i)
            many.insert(many.begin(), database("many" + std::to_string(i) + ".db3"));
        for (auto it = many.rbegin(); it != many.rend(); ++it)
            s->openGivenFile(*it);
        many.resize(10);
        EXPECT_EQ(offered(), many);
    }
    // The program started again.
    FormSession s;
    ScriptedAnswerer dialogs;
    FormSession::click(s->BUTTON1);
    ASSERT_EQ(dialogs.dialogs.size(), 1u);
    EXPECT_EQ(dialogs.dialogs[0].recentFiles.size(), 10u);
    EXPECT_EQ(dialogs.dialogs[0].recentFiles.front(), dir.file("many11.db3"));
    EXPECT_TRUE(std::filesystem::exists(settings.path() + "/velotab-browser/velotab-browser.conf"));
}
