// "Find": the dialog, the summary of a database on the connection panel, the
// list of its tables and views, and what a file that cannot be loaded leaves.
#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <sqlite3.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

const char *const kFailed = "Error loading database";

// Everything "Find" writes, as the user sees it, and whether the browsers can
// be reached.
struct Summary {
    std::string location, status, size, tables, views;
    bool connect = false;
    Names headers;
    Rows rows;
    bool operator==(const Summary &) const = default;
};

void PrintTo(const Summary &s, std::ostream *os)
{
    *os << "{" << s.location << " | " << s.status << " | " << s.size << " | " << s.tables << " | " << s.views
        << " | CONNECT " << s.connect << " | " << ::testing::PrintToString(s.headers) << " "
        << ::testing::PrintToString(s.rows) << "}";
}

Summary summary(const FormSession &s)
{
    TFORM1 *f = s.form();
    return {f->LBLDBLOC->GETCAPTION(),  f->LBLDBLOC1->GETCAPTION(),    f->LBLDBLOC2->GETCAPTION(),
            f->LBLDBLOC6->GETCAPTION(), f->LBLDBLOC7->GETCAPTION(),    CONNECT,
            FormSession::headers(f->LISTTBL), FormSession::cells(f->LISTTBL)};
}

const Summary kAtStart = {"No Database Attached", "Status = Not Connected", "Size = 0 kB", "Tabel = 0", "View = 0",
                          false, {}, {}};

Summary opened(const std::string &path, const std::string &size, int tables, int views, Rows rows)
{
    return {path, "Status = Connected", "Size = " + size + " KB", "Table = " + std::to_string(tables),
            "View = " + std::to_string(views), true, {"tbl_name", "type"}, std::move(rows)};
}

std::int64_t fileSize(const std::string &path) { return static_cast<std::int64_t>(std::filesystem::file_size(path)); }

// Whether a process other than this one could take SQLite's exclusive lock
// on the file now. SQLite locks with POSIX advisory locks on a range of bytes
// past the first gigabyte (its pending byte, reserved byte and the range of
// shared locks); a write lock on that whole range conflicts with any lock
// another SQLite connection holds. The probe is a child process that only
// opens the file and tries the lock, so it learns nothing from this process's
// own view of its locks.
bool otherProcessCanLock(const std::string &path)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000000; // SQLite's pending byte
        lock.l_len = 512;          // pending, reserved and the 510 shared bytes
        ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- files to open ----

std::string textOf(std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text += "This is a plain note, not a database.\n";
    text.resize(bytes);
    return text;
}

// A sound database of several pages whose schema spans more than one page.
void makeWideDatabase(const std::string &path)
{
    std::string sql = "PRAGMA page_size = 1024;";
    for (int i = 0; i < 40; ++i)
        sql += "CREATE TABLE table_with_a_long_name_" + std::to_string(i) +
               "(id INTEGER PRIMARY KEY, some_column TEXT, another_column TEXT);";
    makeDatabase(path, sql);
}

void makeGood(const std::string &path) { makeDatabase(path, "CREATE TABLE good(a); CREATE VIEW good_view AS SELECT a FROM good;"); }

struct OpenCase {
    const char *name;
    std::function<void(const std::string &path)> make;
    bool opens;
    std::string size;
    int tables = 0;
    int views = 0;
    Rows rows;
};

const OpenCase kOpens[] = {
    {"TenKilobyteFile",
     [](const std::string &path) {
         std::string sql = "PRAGMA page_size = 1024;";
         for (char name = 'a'; name <= 'i'; ++name)
             sql += std::string("CREATE TABLE ") + name + "(x);"; // each one root page, after the schema's page
         makeDatabase(path, sql);
         ASSERT_EQ(fileSize(path), 10240);
     },
     true, "10", 9, 0,
     {{"a", "table"}, {"b", "table"}, {"c", "table"}, {"d", "table"}, {"e", "table"}, {"f", "table"}, {"g", "table"},
      {"h", "table"}, {"i", "table"}}},
    {"EmptyDatabase",
     [](const std::string &path) {
         makeDatabase(path, "PRAGMA user_version = 7");
         ASSERT_EQ(fileSize(path), 4096);
     },
     true, "4", 0, 0, {}},
    {"ZeroByteFile", [](const std::string &path) { writeFile(path, ""); }, true, "0", 0, 0, {}},
    {"AutoincrementTableListedOnceCountedTwice",
     [](const std::string &path) {
         makeDatabase(path, "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, v); INSERT INTO t(v) VALUES(1);");
     },
     true, "", 2, 0, {{"t", "table"}}},
    // LIKE 'sqlite_%' takes "sqlite" in any case and at least one more character.
    {"NamedLikeSqliteCountedNotListed",
     [](const std::string &path) {
         makeDatabase(path, "CREATE TABLE SQLiteData(a); CREATE TABLE sqlite(a); CREATE TABLE \"SQLITE-x\"(a);"
                            "CREATE TABLE Data(a); CREATE VIEW sqlitev AS SELECT 1;");
     },
     true, "", 4, 1, {{"Data", "table"}, {"sqlite", "table"}}},
    {"ByteOrderCapitalsFirst",
     [](const std::string &path) {
         makeDatabase(path, "CREATE TABLE apple(a); CREATE TABLE Banana(a); CREATE TABLE cherry(a);"
                            "CREATE TABLE Zed(a); CREATE TABLE _under(a); CREATE VIEW Apple_v AS SELECT a FROM apple;"
                            "CREATE INDEX Aindex ON apple(a);"
                            "CREATE TRIGGER Atrigger AFTER INSERT ON apple BEGIN SELECT 1; END;");
     },
     true, "", 5, 1,
     {{"Apple_v", "view"}, {"Banana", "table"}, {"Zed", "table"}, {"_under", "table"}, {"apple", "table"},
      {"cherry", "table"}}},
    // Not a database: found by the first query, after the size was written.
    // 2047 bytes are one whole kilobyte: the figure rounds down.
    {"TextFile", [](const std::string &path) { writeFile(path, textOf(2047)); }, false, "1", 0, 0, {}},
};

void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }

class FindOpens : public ::testing::TestWithParam<OpenCase> {};

TEST_P(FindOpens, ShowsTheSummary)
{
    const OpenCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("chosen.db3");
    c.make(path);
    if (::testing::Test::HasFatalFailure())
        return;
    const std::string size = c.size.empty() ? std::to_string(fileSize(path) / 1024) : c.size;

    FormSession session;
    CursorAnswerer dialogs;
    session.open(dialogs, path);

    Summary expected = kAtStart;
    if (c.opens) {
        expected = opened(path, size, c.tables, c.views, c.rows);
    } else {
        expected.location = kFailed;
        expected.size = "Size = " + size + " KB";
    }
    EXPECT_EQ(summary(session), expected);
    for (int i = 0; i < session->LISTTBL->LVCOLCOUNT(); ++i) {
        EXPECT_EQ(session->LISTTBL->LVCOLWIDTH(i), 150);
        EXPECT_EQ(session->LISTTBL->LVCOLALIGN(i), TTextAlign::taLeft);
    }
    EXPECT_EQ(dialogs.fileDialogCursors, std::vector<HCURSOR>{IDC_APPSTARTING});
    EXPECT_EQ(session->FORM->CURSOR(), IDC_ARROW);
    EXPECT_TRUE(dialogs.boxes.empty());
    // "Find" brings no panel to the front.
    EXPECT_EQ(session.topPanel(), session->PNLME);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindOpens, ::testing::ValuesIn(kOpens),
                         [](const auto &info) { return std::string(info.param.name); });

// While it lives, SQLite's default VFS is one that notes what the location
// label shows each time a connection opens its file: the label as it is in
// the middle of "Find".
class LabelAtOpenVfs {
public:
    LabelAtOpenVfs()
    {
        m_real = sqlite3_vfs_find(nullptr);
        m_vfs = *m_real;
        m_vfs.zName = "velotab-label-at-open";
        m_vfs.pAppData = this;
        m_vfs.pNext = nullptr;
        m_vfs.xOpen = [](sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags) {
            auto *self = static_cast<LabelAtOpenVfs *>(vfs->pAppData);
            if (flags & SQLITE_OPEN_MAIN_DB)
                self->labels.push_back(FORM1->LBLDBLOC->GETCAPTION());
            return self->m_real->xOpen(self->m_real, name, file, flags, outFlags);
        };
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~LabelAtOpenVfs()
    {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_real, 1);
    }
    LabelAtOpenVfs(const LabelAtOpenVfs &) = delete;
    LabelAtOpenVfs &operator=(const LabelAtOpenVfs &) = delete;

    std::vector<std::string> labels;

private:
    sqlite3_vfs *m_real;
    sqlite3_vfs m_vfs;
};

// A file that is not a database: its path is on the panel while it is tried,
// and the failure replaces it.
TEST(Find, PathShownWhileTheFileIsTried)
{
    TempDir dir;
    const std::string path = dir.file("notes.txt");
    writeFile(path, textOf(3000));
    FormSession session;
    ScriptedAnswerer dialogs;
    LabelAtOpenVfs vfs;
    session.open(dialogs, path);
    EXPECT_EQ(vfs.labels, std::vector<std::string>{path});
    EXPECT_EQ(session->LBLDBLOC->GETCAPTION(), kFailed);
    EXPECT_EQ(session->LBLDBLOC2->GETCAPTION(), "Size = 2 KB");
    EXPECT_EQ(session->LBLDBLOC1->GETCAPTION(), "Status = Not Connected");
    EXPECT_FALSE(CONNECT);
}

// A path beyond ASCII reaches SQLite and the label unchanged.
TEST(Find, NonAsciiPath)
{
    TempDir dir;
    const std::string folder = dir.file("Données Ünïcode 日本");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/café.db3";
    makeGood(path);
    FormSession session;
    ScriptedAnswerer dialogs;
    session.open(dialogs, path);
    EXPECT_EQ(summary(session), opened(path, "8", 1, 1, {{"good", "table"}, {"good_view", "view"}}));
}

TEST(Find, CancelChangesNothing)
{
    TempDir dir;
    const std::string path = dir.file("a.db3");
    makeGood(path);
    FormSession session;
    CursorAnswerer dialogs;

    for (bool afterOpen : {false, true}) {
        SCOPED_TRACE(afterOpen ? "after a good open" : "at start");
        if (afterOpen)
            session.open(dialogs, path);
        const Summary before = summary(session);
        if (afterOpen)
            EXPECT_EQ(before, opened(path, "8", 1, 1, {{"good", "table"}, {"good_view", "view"}}));
        else
            EXPECT_EQ(before, kAtStart);
        dialogs.cancelFile();
        session->BUTTON1CLICK(session->BUTTON1);
        FormSession::settle();
        EXPECT_EQ(summary(session), before);
        EXPECT_EQ(session->FORM->CURSOR(), IDC_ARROW);
        EXPECT_EQ(dialogs.fileDialogCursors.back(), IDC_APPSTARTING);
    }

    // The dialog the user sees, as the form built it.
    ASSERT_FALSE(dialogs.dialogs.empty());
    const FileDialogCall &call = dialogs.dialogs.front();
    EXPECT_FALSE(call.isSave);
    EXPECT_EQ(call.title, "Search SQLite3 Database");
    EXPECT_EQ(call.filter, "SQLite3 datafile|*.db3|All Files|*.*");
    EXPECT_EQ(call.initialFolder, "");
    EXPECT_EQ(call.options & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY),
              OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY);
    EXPECT_EQ(call.owner, session->FORM);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A failed attempt after a good one: the location says so, the earlier
// summary and list stay, and the menu keeps the user on the connection panel.
struct FailAfterGoodCase {
    const char *name;
    std::function<std::string(const TempDir &dir)> make; // gives the path the user picks
    bool sizeRewritten; // the failure came after the size was written
};

const FailAfterGoodCase kFailsAfterGood[] = {
    {"NotADatabase",
     [](const TempDir &dir) {
         writeFile(dir.file("notes.txt"), textOf(5000));
         return dir.file("notes.txt");
     },
     true},
    // The file went away after the dialog: SQLite cannot create it, so the
    // connect itself fails, before the size is written.
    {"CannotBeOpened", [](const TempDir &dir) { return dir.file("gone/away.db3"); }, false},
};

void PrintTo(const FailAfterGoodCase &c, std::ostream *os) { *os << c.name; }

class FindFailsAfterGood : public ::testing::TestWithParam<FailAfterGoodCase> {};

TEST_P(FindFailsAfterGood, EarlierSummaryStays)
{
    TempDir dir;
    const std::string good = dir.file("a.db3");
    makeGood(good);
    FormSession session;
    CursorAnswerer dialogs;
    session.open(dialogs, good);
    const Summary before = summary(session);
    ASSERT_EQ(before, opened(good, "8", 1, 1, {{"good", "table"}, {"good_view", "view"}}));
    session->N3MENU(session->MAINMENU1, N3);
    EXPECT_EQ(session.topPanel(), session->PNLTABLE);

    const std::string bad = GetParam().make(dir);
    session.open(dialogs, bad);
    Summary expected = before;
    expected.location = kFailed;
    expected.connect = false;
    if (GetParam().sizeRewritten)
        expected.size = "Size = 4 KB"; // 5000 bytes
    EXPECT_EQ(summary(session), expected);
    EXPECT_EQ(session->FORM->CURSOR(), IDC_ARROW);
    EXPECT_TRUE(dialogs.boxes.empty());
    // The new connection stays in place, not connected to anything.
    ASSERT_TRUE(SQL3CONN);
    EXPECT_EQ(SQL3CONN->DatabaseName, bad);

    session->N3MENU(session->MAINMENU1, N3);
    EXPECT_EQ(session.topPanel(), session->PNLCONN);
    session->N4MENU(session->MAINMENU1, N4);
    EXPECT_EQ(session.topPanel(), session->PNLCONN);

    // And the next good open works as the first did.
    session.open(dialogs, good);
    EXPECT_EQ(summary(session), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindFailsAfterGood, ::testing::ValuesIn(kFailsAfterGood),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Find, SecondDatabaseReplacesEverything)
{
    TempDir dir;
    const std::string first = dir.file("first.db3");
    const std::string second = dir.file("second.db3");
    makeDatabase(first, "CREATE TABLE alpha(a, b, c); CREATE TABLE beta(x); CREATE VIEW gamma AS SELECT 1;"
                        "INSERT INTO alpha VALUES(zeroblob(30000), 1, 2);");
    makeDatabase(second, "CREATE TABLE only_one(z);");
    FormSession session;
    ScriptedAnswerer dialogs;
    session.open(dialogs, first);
    const Summary one = opened(first, std::to_string(fileSize(first) / 1024), 2, 1,
                               {{"alpha", "table"}, {"beta", "table"}, {"gamma", "view"}});
    EXPECT_EQ(summary(session), one);
    session.open(dialogs, second);
    const Summary two = opened(second, "8", 1, 0, {{"only_one", "table"}});
    EXPECT_EQ(summary(session), two);
    EXPECT_NE(one.size, two.size);
}

// Opening another database lets go of the one before at once, whether the
// new one opens or not, and wherever the new one fails. The current one is
// locked only by a change of the user's still pending, which shows that the
// probe sees a lock where there is one.
TEST(Find, EarlierDatabaseKeepsNoLock)
{
    const auto pendingChange = [] {
        QUERY->CLOSE();
        QUERY->SQL.CLEAR();
        QUERY->SQL.ADD("CREATE TABLE pending(x)");
        QUERY->EXECSQL();
    };
    TempDir dir;
    const std::string a = dir.file("a.db3");
    const std::string b = dir.file("b.db3");
    const std::string notes = dir.file("notes.txt");
    makeGood(a);
    makeGood(b);
    writeFile(notes, textOf(500));
    FormSession session;
    ScriptedAnswerer dialogs;

    session.open(dialogs, a);
    ASSERT_TRUE(CONNECT);
    EXPECT_TRUE(otherProcessCanLock(a));
    pendingChange();
    EXPECT_FALSE(otherProcessCanLock(a));
    session.open(dialogs, b);
    ASSERT_TRUE(CONNECT);
    EXPECT_TRUE(otherProcessCanLock(a));
    pendingChange();
    EXPECT_FALSE(otherProcessCanLock(b));

    session.open(dialogs, notes);
    ASSERT_FALSE(CONNECT);
    EXPECT_TRUE(otherProcessCanLock(b));
    EXPECT_TRUE(otherProcessCanLock(notes));

    // A connect that fails leaves the query and the transaction of the
    // database before in the globals; that database is let go all the same.
    session.open(dialogs, b);
    ASSERT_TRUE(CONNECT);
    pendingChange();
    session.open(dialogs, dir.file("gone/away.db3"));
    ASSERT_FALSE(CONNECT);
    EXPECT_TRUE(otherProcessCanLock(b));

    // The released file is whole, and a writer can change it.
    LockHolder writer(a);
    EXPECT_TRUE(writer.lock(LockHolder::Exclusive)) << writer.output();
}

// Files that cannot be loaded: each gives the one report, holds no lock, and
// the program goes on to open the next file as usual.
struct BadCase {
    const char *name;
    std::function<void(const std::string &path)> make;
};

void overwrite(const std::string &path, std::size_t offset, const std::string &bytes)
{
    std::string content = readFile(path);
    content.replace(offset, bytes.size(), bytes);
    writeFile(path, content);
}

const BadCase kBad[] = {
    {"TruncatedDatabase",
     [](const std::string &path) {
         makeWideDatabase(path);
         const std::string whole = readFile(path);
         writeFile(path, whole.substr(0, whole.size() / 2));
     }},
    // Page 1 is the schema table's root: an unknown page type is corruption.
    {"CorruptSchemaPage",
     [](const std::string &path) {
         makeDatabase(path, "CREATE TABLE t(a); INSERT INTO t VALUES(1);");
         overwrite(path, 100, std::string(1, '\x07'));
     }},
    {"UnreadableSchemaText",
     [](const std::string &path) {
         makeDatabase(path, "CREATE TABLE t(a); PRAGMA writable_schema = ON;"
                            "UPDATE sqlite_master SET sql = 'CREATE TABLE t(a' WHERE name = 't';");
     }},
    {"RandomBytesAfterAValidHeader",
     [](const std::string &path) {
         makeDatabase(path, "CREATE TABLE t(a);");
         const std::string header = readFile(path).substr(0, 100);
         std::mt19937 random(7);
         std::string rest(8192 - 100, '\0');
         for (char &c : rest)
             c = static_cast<char>(random() & 0xFF);
         writeFile(path, header + rest);
     }},
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class FindRejects : public ::testing::TestWithParam<BadCase> {};

TEST_P(FindRejects, ReportsAndGoesOn)
{
    TempDir dir;
    const std::string bad = dir.file("bad.db3");
    const std::string good = dir.file("good.db3");
    GetParam().make(bad);
    makeGood(good);
    FormSession session;
    CursorAnswerer dialogs;

    session.open(dialogs, bad);
    EXPECT_EQ(session->LBLDBLOC->GETCAPTION(), kFailed);
    EXPECT_FALSE(CONNECT);
    EXPECT_EQ(session->LBLDBLOC1->GETCAPTION(), "Status = Not Connected");
    EXPECT_EQ(session->LISTTBL->LVCOLCOUNT(), 0);
    EXPECT_EQ(session->FORM->CURSOR(), IDC_ARROW);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(otherProcessCanLock(bad));

    session.open(dialogs, good);
    EXPECT_EQ(summary(session), opened(good, "8", 1, 1, {{"good", "table"}, {"good_view", "view"}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FindRejects, ::testing::ValuesIn(kBad),
                         [](const auto &info) { return std::string(info.param.name); });

// Another program holds the database with BEGIN EXCLUSIVE for longer than
// the layer waits: the open fails after the wait, and once the other program
// has let go the same file opens.
TEST(Find, DatabaseLockedByAnotherProgram)
{
    TempDir dir;
    const std::string path = dir.file("busy.db3");
    makeGood(path);
    FormSession session;
    ScriptedAnswerer dialogs;
    {
        LockHolder holder(path);
        ASSERT_TRUE(holder.lock(LockHolder::Exclusive)) << holder.output();
        session.open(dialogs, path);
        EXPECT_EQ(session->LBLDBLOC->GETCAPTION(), kFailed);
        EXPECT_FALSE(CONNECT);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
    session.open(dialogs, path);
    EXPECT_EQ(summary(session), opened(path, "8", 1, 1, {{"good", "table"}, {"good_view", "view"}}));
}

// A real database that none of our tests made: the counts are SQLite's own.
TEST(Find, RealDatabaseCounts)
{
    const std::string fixture = sharedFixture("chinook.sqlite");
    if (fixture.empty())
        GTEST_SKIP() << "the shared chinook.sqlite is not beside the checkout";
    TempDir dir;
    const std::string path = dir.file("chinook.sqlite");
    copyFixture(fixture, path);
    const auto count = [&](const char *type) {
        return queryColumn(path, std::string("SELECT count(*) FROM sqlite_master WHERE type = '") + type + "'").at(0);
    };
    const std::string tables = count("table");
    const std::string views = count("view");

    FormSession session;
    ScriptedAnswerer dialogs;
    session.open(dialogs, path);
    const Summary s = summary(session);
    EXPECT_EQ(s.location, path);
    EXPECT_EQ(s.status, "Status = Connected");
    EXPECT_EQ(s.size, "Size = " + std::to_string(fileSize(path) / 1024) + " KB");
    EXPECT_EQ(s.tables, "Table = " + tables);
    EXPECT_EQ(s.views, "View = " + views);
    EXPECT_EQ(tables, "11");
    Names names;
    for (const auto &row : s.rows) {
        names.push_back(row.at(0));
        EXPECT_EQ(row.at(1), "table");
    }
    EXPECT_EQ(names, (Names{"Album", "Artist", "Customer", "Employee", "Genre", "Invoice", "InvoiceLine", "MediaType",
                            "Playlist", "PlaylistTrack", "Track"}));
}

} // namespace
