// "Save" and "Load" of script files: the bytes on disk, the text that comes
// back, the replace question, and failures that must not cost the old file.
#include "support/testsupport.h"

#include "files/files.h"
#include "files/textcodec.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"
#include "platform/control_p.h"
#include "platform/longwork.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const kFilter = "SQL script|*.sql|All Files|*.*";

// Scripted answers, with a step of the test's own right after a file dialog
// closes (as if something changed on disk meanwhile).
class HookedAnswerer : public ScriptedAnswerer {
public:
    std::function<void()> afterFileDialog;
    std::optional<std::string> fileDialog(const FileDialogCall &call) override
    {
        auto chosen = ScriptedAnswerer::fileDialog(call);
        if (afterFileDialog)
            afterFileDialog();
        return chosen;
    }
};

// A clicked button, as the user taps it: what escapes the handler reaches the
// platform's dispatch, which shows it.
struct Scripts {
    void save(const std::string &path)
    {
        dialogs.chooseFile(path);
        FormSession::click(session->BUTTON4);
    }
    void load(const std::string &path)
    {
        dialogs.chooseFile(path);
        FormSession::click(session->BUTTON5);
    }
    std::string box() const { return session->SQLCMD->GETCAPTION(); }
    void setBox(const std::string &text) { session->SQLCMD->SETCAPTION(text); }

    HookedAnswerer dialogs;
    TempDir dir;
    FormSession session;
};

std::set<std::string> entries(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

void expectFailureBox(const MessageBoxCall &box, int err, const std::string &path)
{
    EXPECT_NE(box.text.find(std::strerror(err)), std::string::npos) << box.text;
    EXPECT_NE(box.text.find(path), std::string::npos) << box.text;
    EXPECT_EQ(box.title, "Velotab Browser ");
    EXPECT_EQ(box.flags, MB_OK | MB_ICONWARNING);
}

// What "Save" writes, and that "Load" gives that very text back.
TEST(SqlBrowserScripts, SaveWritesTheTextAndLoadGivesItBack)
{
    struct Case {
        const char *name;
        std::optional<std::string> text; // nothing: the box as it starts out
        std::string bytes;
    };
    const Case cases[] = {
        {"untouched box", std::nullopt, "\r\n\r\n"},
        {"one line on the box's first line", "select * from t\r\n", "select * from t\r\n\r\n"},
        {"one line without a line break", "select 1", "select 1\r\n"},
        {"several lines", "select a,\r\n  b\r\nfrom t\r\nwhere a > 1;\r\n", "select a,\r\n  b\r\nfrom t\r\nwhere a > 1;\r\n\r\n"},
        {"blank lines at both ends", "\r\n\r\nselect 1\r\n\r\n", "\r\n\r\nselect 1\r\n\r\n\r\n"},
        {"empty box", "", "\r\n"},
        {"characters beyond ASCII", "select 'été € 日本 😀', '\xC2\xA0'", "select 'été € 日本 😀', '\xC2\xA0'\r\n"},
        {"tabs and a lone line feed", "a\tb\nc", "a\tb\r\nc\r\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scripts s;
        if (c.text)
            s.setBox(*c.text);
        const std::string text = s.box();
        const std::string path = s.dir.file("script" + std::to_string(n++) + ".sql");
        s.save(path);
        EXPECT_EQ(readFile(path), c.bytes);
        EXPECT_EQ(s.box(), text); // "Save" does not change the box
        s.setBox("something else");
        s.load(path);
        EXPECT_EQ(s.box(), text);
        EXPECT_TRUE(s.dialogs.boxes.empty());
        EXPECT_EQ(entries(s.dir.path()), std::set<std::string>{fs::path(path).filename().string()});
    }
}

// Files that other programs wrote: the whole text up to a SUB byte, any line
// ends as the box's, a legacy code page read as Windows-1252.
TEST(SqlBrowserScripts, LoadTakesTheWholeFileUpToSub)
{
    struct Case {
        const char *name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"SUB in the first line", "select 1\x1A; drop table t\r\n", "select 1"},
        {"SUB on a later line", "select a\r\nfrom t\x1A\r\ndelete from t\r\n", "select a\r\nfrom t"},
        {"SUB first", "\x1Aselect 1", ""},
        {"empty file", "", ""},
        {"only a line break", "\r\n", ""},
        {"line feeds only", "select a\nfrom t\n", "select a\r\nfrom t"},
        {"carriage returns only", "select a\rfrom t\r", "select a\r\nfrom t"},
        {"no final line break", "select a\r\nfrom t", "select a\r\nfrom t"},
        {"two final line breaks", "select a\r\n\r\n", "select a\r\n"},
        {"Windows-1252 e acute", "select '\xE9t\xE9'\r\n", "select 'été'"},
        {"Windows-1252 euro sign", "select '\x80'", "select '€'"},
        {"UTF-8 byte-order mark dropped", "\xEF\xBB\xBFselect 'é'\r\n", "select 'é'"},
        {"UTF-8 as it is", "select '\xE6\x97\xA5'", "select '日'"},
        {"line and paragraph separators are line breaks", "select a\xE2\x80\xA8" "from t\xE2\x80\xA9",
         "select a\r\nfrom t"},
        {"UTF-8 with one stray legacy byte", "select 'caf\xC3\xA9' -- \xE9\r\n", "select 'café' -- é"},
    };
    Scripts s;
    const std::string path = s.dir.file("other.sql");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.bytes);
        s.setBox("previous text");
        s.load(path);
        EXPECT_EQ(s.box(), c.text);
        EXPECT_EQ(readFile(path), c.bytes); // "Load" only reads
    }
    EXPECT_TRUE(s.dialogs.boxes.empty());
}

// Only a file with content is worth the question; Cancel keeps its bytes.
TEST(SqlBrowserScripts, ReplaceQuestionOnlyForAFileWithContent)
{
    struct Case {
        const char *name;
        std::optional<std::string> existing; // nothing: no file there
        int answer;
        bool asks;
        bool isReplaced;
    };
    const Case cases[] = {
        {"no file yet", std::nullopt, IDOK, false, true},
        {"a file of 0 bytes", "", IDOK, false, true},
        {"a file with content, OK", "old script\r\n", IDOK, true, true},
        {"a file with content, Cancel", "old script\r\n", IDCANCEL, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scripts s;
        const std::string path = s.dir.file("script.sql");
        if (c.existing)
            writeFile(path, *c.existing);
        s.setBox("select 2");
        s.dialogs.answer(c.answer);
        s.save(path);
        if (c.asks) {
            ASSERT_EQ(s.dialogs.boxes.size(), 1u);
            const MessageBoxCall &box = s.dialogs.boxes[0];
            EXPECT_EQ(box.text, "Are You Sure to Replace");
            EXPECT_EQ(box.title, "Confirmation");
            EXPECT_EQ(box.flags, 33u);
            EXPECT_EQ(box.owner, nullptr);
        } else {
            EXPECT_TRUE(s.dialogs.boxes.empty());
        }
        EXPECT_EQ(readFile(path), c.isReplaced ? std::string("select 2\r\n") : *c.existing);
        EXPECT_EQ(entries(s.dir.path()), std::set<std::string>{"script.sql"});
    }
}

// A save that cannot finish says why and leaves what was there: no empty or
// cut-short script, no temporary file beside it.
TEST(SqlBrowserScripts, FailedSaveKeepsTheOldFileAndSaysWhy)
{
    struct Case {
        const char *name;
        int err;
    };
    const Case cases[] = {
        {"folder removed after the dialog", ENOENT},
        {"disk full while writing", EFBIG},
        {"a folder in the file's place", EISDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scripts s;
        const std::string folder = s.dir.file("scripts");
        const std::string path = folder + "/script.sql";
        fs::create_directory(folder);
        const std::string old = "select 'the old script'\r\n";
        std::optional<FileSizeLimit> limit;
        std::string text = "select 'new'";
        if (c.err == ENOENT) {
            s.dialogs.afterFileDialog = [&] { fs::remove_all(folder); };
        } else if (c.err == EFBIG) {
            writeFile(path, old);
            text = "select '" + std::string(64 * 1024, 'n') + "'";
            s.dialogs.answer(IDOK);
            limit.emplace(4096);
        } else {
            fs::create_directory(path);
            writeFile(path + "/inside.sql", old);
        }
        s.setBox(text);
        s.save(path);
        limit.reset();

        ASSERT_FALSE(s.dialogs.boxes.empty());
        expectFailureBox(s.dialogs.boxes.back(), c.err, path);
        EXPECT_EQ(s.box(), text);
        if (c.err == ENOENT) {
            EXPECT_FALSE(fs::exists(folder));
        } else if (c.err == EFBIG) {
            EXPECT_EQ(s.dialogs.boxes.size(), 2u); // the replace question first
            EXPECT_EQ(readFile(path), old);
            EXPECT_EQ(entries(folder), std::set<std::string>{"script.sql"});
        } else {
            EXPECT_EQ(readFile(path + "/inside.sql"), old);
            EXPECT_EQ(entries(folder), std::set<std::string>{"script.sql"});
        }
    }
}

// A script reached through a link: the link stays, the file it names gets the text.
TEST(SqlBrowserScripts, SaveThroughALinkWritesTheLinkedFile)
{
    Scripts s;
    const std::string target = s.dir.file("real.sql");
    const std::string link = s.dir.file("current.sql");
    writeFile(target, "old\r\n");
    fs::create_symlink(target, link);
    s.setBox("select 3");
    s.dialogs.answer(IDOK);
    s.save(link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(target), "select 3\r\n");
    EXPECT_EQ(entries(s.dir.path()), (std::set<std::string>{"current.sql", "real.sql"}));
}

// A save that was cut off in the middle of a write in place left the old
// content of a file in a copy beside it: the next "Save" into that folder
// says where it is, then saves, and the copy stays. A file that merely looks
// like such a copy but is a link is not one.
TEST(SqlBrowserScripts, SaveTellsOfTheOldContentACutOffSaveKept)
{
    Scripts s;
    const std::string path = s.dir.file("script.sql");
    const std::string copy = s.dir.file("other.sql.velotab-old-Q7w8E9");
    writeFile(copy, "select 'the old content';\r\n");
    fs::create_symlink(copy, s.dir.file("link.sql.velotab-old-Q7w8E0"));
    s.setBox("select 2");
    s.save(path);
    ASSERT_EQ(s.dialogs.boxes.size(), 1u);
    EXPECT_EQ(s.dialogs.boxes[0].text, "A save of \"" + s.dir.file("other.sql") +
                                           "\" was cut off before it ended: its old content is kept in \"" + copy +
                                           "\".\nThe copy stays until you remove it.");
    EXPECT_EQ(s.dialogs.boxes[0].flags, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(readFile(path), "select 2\r\n");
    EXPECT_EQ(readFile(copy), "select 'the old content';\r\n");
}

// At the start, the notes that saves cut off in an earlier run left in the
// user's state folder say where each old content is, once; a note whose
// copy is gone says nothing.
TEST(SqlBrowserScripts, StartTellsOfTheOldContentsCutOffSavesKept)
{
    TempDir state;
    const char *previous = std::getenv("XDG_STATE_HOME");
    const std::string kept = previous ? previous : "";
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    {
        Scripts s;
        const std::string notes = state.file("velotab-browser/cut-off-saves");
        fs::create_directories(notes);
        const std::string copy = s.dir.file("script.sql.velotab-old-Ab12Cd");
        writeFile(copy, "select 'old';\r\n");
        writeFile(notes + "/save-Q1w2E3", s.dir.file("script.sql") + std::string(1, '\0') + copy + '\0');
        writeFile(notes + "/save-Q1w2E4", s.dir.file("gone.sql") + std::string(1, '\0') +
                                             s.dir.file("gone.sql.velotab-old-Zz9Zz9") + '\0');
        s.session->tellKeptOldContents();
        ASSERT_EQ(s.dialogs.boxes.size(), 1u);
        EXPECT_EQ(s.dialogs.boxes[0].text, "A save of \"" + s.dir.file("script.sql") +
                                               "\" was cut off before it ended: its old content is kept in \"" + copy +
                                               "\".\nThe copy stays until you remove it.");
        s.session->tellKeptOldContents();
        EXPECT_EQ(s.dialogs.boxes.size(), 1u);
        EXPECT_TRUE(fs::is_empty(notes));
        EXPECT_EQ(readFile(copy), "select 'old';\r\n");
    }
    if (previous)
        ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

// The one dialog for both: its titles and modes, the filter, and the path
// kept from the last choice, emptied by a cancel.
TEST(SqlBrowserScripts, DialogTitlesFilterAndKeptPath)
{
    Scripts s;
    const std::string path = s.dir.file("kept.sql");
    s.setBox("select 4");
    s.save(path);
    s.load(path);
    s.setBox("typed after");
    s.dialogs.cancelFile();
    FormSession::click(s.session->BUTTON5);
    EXPECT_EQ(s.box(), "typed after");
    s.dialogs.cancelFile();
    FormSession::click(s.session->BUTTON4);
    EXPECT_EQ(readFile(path), "select 4\r\n");

    ASSERT_EQ(s.dialogs.dialogs.size(), 4u);
    struct Expected {
        bool isSave;
        const char *title;
        std::string nameField;
    };
    const Expected expected[] = {
        {true, "Save Script ...", ""},
        {false, "Open Script ...", path},
        {false, "Open Script ...", path},
        {true, "Save Script ...", ""}, // after the cancel
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const FileDialogCall &d = s.dialogs.dialogs[i];
        EXPECT_EQ(d.isSave, expected[i].isSave);
        EXPECT_EQ(d.title, expected[i].title);
        EXPECT_EQ(d.nameField, expected[i].nameField);
        EXPECT_EQ(d.filter, kFilter);
        EXPECT_EQ(d.initialFolder, "");
        EXPECT_EQ(d.owner, s.session->FORM);
        EXPECT_EQ(d.options, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    }
    EXPECT_TRUE(s.dialogs.boxes.empty());
}

// The filter entry chosen last is shown first by the next dialog of either
// mode; a cancelled dialog keeps it.
TEST(SqlBrowserScripts, DialogKeepsTheFilterEntryChosenLast)
{
    Scripts s;
    const std::string path = s.dir.file("script.txt");
    s.setBox("select 5");
    s.dialogs.chooseFilter(2); // "All Files", to save a .txt
    s.save(path);
    s.dialogs.cancelFile();
    FormSession::click(s.session->BUTTON5);
    s.dialogs.chooseFilter(1);
    s.load(path);
    s.load(path);
    std::vector<int> shown;
    for (const FileDialogCall &d : s.dialogs.dialogs)
        shown.push_back(d.filterIndex);
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 2, 1}));
    EXPECT_EQ(s.session->OCMDDLG->FilterIndex, 1);
    EXPECT_EQ(s.box(), "select 5");
}

// A file that cannot be read: the system's reason, and the box keeps its text.
TEST(SqlBrowserScripts, UnreadableFileSaysWhyAndKeepsTheBox)
{
    struct Case {
        const char *name;
        int err;
    };
    const Case cases[] = {
        {"removed after the dialog", ENOENT},
        {"a folder", EISDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scripts s;
        const std::string path = s.dir.file("gone.sql");
        if (c.err == ENOENT) {
            writeFile(path, "select 5\r\n");
            s.dialogs.afterFileDialog = [&] { fs::remove(path); };
        } else {
            fs::create_directory(path);
        }
        s.setBox("select 'kept'\r\n");
        s.load(path);
        ASSERT_EQ(s.dialogs.boxes.size(), 1u);
        expectFailureBox(s.dialogs.boxes[0], c.err, path);
        EXPECT_EQ(s.box(), "select 'kept'\r\n");
    }
}

// A named pipe or a device has no end: "Load" refuses it at once instead of
// blocking the window, and the box keeps its text.
TEST(SqlBrowserScripts, LoadRefusesWhatIsNotARegularFile)
{
    Scripts s;
    const std::string pipe = s.dir.file("pipe.sql");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string &path : {pipe, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        s.dialogs.boxes.clear();
        s.setBox("select 'kept'\r\n");
        s.load(path);
        ASSERT_EQ(s.dialogs.boxes.size(), 1u);
        EXPECT_NE(s.dialogs.boxes[0].text.find("not a regular file"), std::string::npos) << s.dialogs.boxes[0].text;
        EXPECT_NE(s.dialogs.boxes[0].text.find(path), std::string::npos);
        EXPECT_EQ(s.dialogs.boxes[0].flags, MB_OK | MB_ICONWARNING);
        EXPECT_EQ(s.box(), "select 'kept'\r\n");
    }
}

// A script of about size bytes, of lines of about lineLength bytes each.
std::string scriptOf(std::size_t size, std::size_t lineLength)
{
    std::string script;
    script.reserve(size + lineLength);
    const std::string filler(lineLength > 40 ? lineLength - 40 : 1, 'v');
    for (int i = 0; script.size() < size; ++i)
        script += "insert into t values (" + std::to_string(i) + ", '" + filler + "');\r\n";
    return script;
}

void expectStoppedBox(const Scripts &s, const MessageBoxCall &box)
{
    EXPECT_EQ(box.text, kStatementStopped);
    EXPECT_EQ(box.flags, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
    EXPECT_EQ(box.title, s.session->FORM->GETCAPTION());
    EXPECT_EQ(box.owner, s.session->FORM);
}

// Esc during "Load": the box keeps the text it had, whether the stop came
// while the file was read or while its text went into the box, and the
// user is told of the stop.
TEST(SqlBrowserScripts, StoppedLoadLeavesTheBoxAsItWas)
{
    struct Case {
        const char *name;
        std::size_t size;
        bool isEscAtOnce; // Esc as the work begins; otherwise a stop after 1 ms
    };
    const Case cases[] = {
        {"Esc as the read begins", 40 << 20, true},
        {"stopped after 1 ms, in the middle of the read", 40 << 20, false},
        {"stopped after 1 ms, a small file: while its text goes into the box", 300 << 10, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scripts s;
        const std::string path = s.dir.file("large.sql");
        writeFile(path, scriptOf(c.size, 60));
        const std::string before = "select 'typed before'\r\nfrom t";
        s.setBox(before);
        if (c.isEscAtOnce)
            s.dialogs.afterFileDialog = [] { requestStop(); };
        {
            std::optional<StopAfterGuard> stop;
            if (!c.isEscAtOnce)
                stop.emplace(1);
            s.load(path);
        }
        EXPECT_EQ(s.box(), before);
        ASSERT_EQ(s.dialogs.boxes.size(), 1u);
        expectStoppedBox(s, s.dialogs.boxes[0]);
        EXPECT_EQ(s.session->FORM->CURSOR(), IDC_ARROW);
    }
}

// A long "Load" shows the progress line over the window, which keeps
// painting, and the user's own Esc key stops it: the check runs from a timer
// of the test's own, which fires while the file is read or its text goes
// into the box, and presses Esc once the line shows. The script is large
// enough that the line, which waits half a second, shows before the end.
TEST(SqlBrowserScripts, LongLoadShowsProgressAndEscStopsIt)
{
    Scripts s;
    const std::string path = s.dir.file("long.sql");
    writeFile(path, scriptOf(192 << 20, 60));
    const std::string before = "select 'typed before'";
    s.setBox(before);
    QWidget *window = qtWidget(s.session->FORM);
    bool hasRun = false;
    std::string progress;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto *line = window->findChild<QLabel *>(QStringLiteral("PROGRESS"));
        if (!line || hasRun)
            return;
        hasRun = true;
        progress = line->text().toStdString();
        QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    look.start();
    s.load(path);
    look.stop();
    ASSERT_TRUE(hasRun);
    EXPECT_TRUE(progress.starts_with("Running\u2026 ")) << progress;
    EXPECT_TRUE(progress.ends_with(" s \u00B7 Esc stops")) << progress;
    EXPECT_EQ(s.box(), before);
    ASSERT_EQ(s.dialogs.boxes.size(), 1u);
    expectStoppedBox(s, s.dialogs.boxes[0]);
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("PROGRESS")), nullptr);
}

// Esc during "Save": the old file keeps its bytes, whether the new text was
// going into a new file (never moved over it) or into the file itself (the
// old bytes put back), and no temporary file stays.
TEST(SqlBrowserScripts, StoppedSaveLeavesTheOldFileAsItWas)
{
    struct Case {
        const char *name;
        const char *otherName; // a second hard link: written in place
    };
    const Case cases[] = {
        {"the user's own file: replaced by a new file", nullptr},
        {"a file with a second name: written in place", "other name.sql"},
    };
    const std::string text = scriptOf(12 << 20, 200);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scripts s;
        const std::string path = s.dir.file("script.sql");
        const std::string old = "select 'the old script'\r\n";
        writeFile(path, old);
        if (c.otherName)
            fs::create_hard_link(path, s.dir.file(c.otherName));
        const auto namesBefore = entries(s.dir.path());
        s.setBox(text);
        s.dialogs.answer(IDOK);
        s.dialogs.afterFileDialog = [] { requestStop(); };
        s.save(path);
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(entries(s.dir.path()), namesBefore);
        ASSERT_EQ(s.dialogs.boxes.size(), 2u); // the replace question, then the stop
        expectStoppedBox(s, s.dialogs.boxes[1]);
        EXPECT_EQ(s.box(), text);
    }
}

// Bytes this process has read so far, from /proc/self/io; -1 when unknown.
long long bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// A file too large for the box is refused with its size and the limit, the
// box as it was, and nothing of it read. The files are sparse: they take no
// room on the disk.
TEST(SqlBrowserScripts, LoadRefusesAFileTooLargeForTheBox)
{
    struct Case {
        const char *name;
        off_t size;
        const char *text;
    };
    const Case cases[] = {
        {"a gigabyte", off_t(1) << 30,
         "The file is too large for the SQL box: 1,073,741,824 bytes; the limit is 268,435,456 bytes."},
        {"one byte past the limit", (off_t(256) << 20) + 1,
         "The file is too large for the SQL box: 268,435,457 bytes; the limit is 268,435,456 bytes."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scripts s;
        const std::string path = s.dir.file("huge.sql");
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "select 1", 8, 0), 8);
            ASSERT_EQ(::ftruncate(fd, c.size), 0);
            ::close(fd);
        }
        s.setBox("select 'kept'\r\n");
        const long long readBefore = bytesRead();
        s.load(path);
        const long long readAfter = bytesRead();
        EXPECT_EQ(s.box(), "select 'kept'\r\n");
        ASSERT_EQ(s.dialogs.boxes.size(), 1u);
        EXPECT_EQ(s.dialogs.boxes[0].text, c.text);
        EXPECT_EQ(s.dialogs.boxes[0].flags, MB_OK | MB_ICONWARNING);
        EXPECT_EQ(s.dialogs.boxes[0].title, "Velotab Browser ");
        if (readBefore >= 0) {
            EXPECT_LT(readAfter - readBefore, 1 << 20);
        }
    }
}

// The peak of this process's resident memory, in bytes, since the last
// resetPeak(); -1 when the system does not tell.
long long statusBytes(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key))
            return std::stoll(line.substr(std::strlen(key))) * 1024;
    return -1;
}

bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// How far the resident memory rose during one step, in bytes; -1 when it
// cannot be told here.
long long peakGrowth(const std::function<void()> &step)
{
    if (!resetPeak())
        return -1;
    const long long before = statusBytes("VmRSS:");
    step();
    const long long peak = statusBytes("VmHWM:");
    return before < 0 || peak < 0 ? -1 : peak - before;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kIsSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kIsSanitized = true;
#else
constexpr bool kIsSanitized = false;
#endif
#else
constexpr bool kIsSanitized = false;
#endif

// A script of lines of exactly lineLength bytes of text, each followed by
// CR LF as "Save" writes it: statements of a dump, one after another, split
// wherever a line is full, so that a line of one byte is one character of
// the SQL.
std::string scriptOfLines(std::size_t size, std::size_t lineLength)
{
    std::string script;
    script.reserve(size + lineLength + 2);
    std::string statement;
    std::size_t at = 0;   // in the statement
    std::size_t line = 0; // bytes of the line so far
    for (int i = 0; script.size() < size || line != 0;) {
        if (at >= statement.size()) {
            statement = "insert into t values (" + std::to_string(i++) + ", 'a row of the dump');";
            at = 0;
        }
        const std::size_t n = std::min(lineLength - line, statement.size() - at);
        script.append(statement, at, n);
        at += n;
        line += n;
        if (line == lineLength) {
            script += "\r\n";
            line = 0;
        }
    }
    return script;
}

// "Load" of a large script holds no whole copy of it beside the box's own,
// nor a block of Qt's document for each of its lines, and "Run" of it no
// copy of the text beside the box's: the memory the two take stays within
// three times the file's size, for lines of one character as for long ones,
// and the box gives the file's text back. AddressSanitizer keeps freed
// memory back and ThreadSanitizer adds shadow memory to every page the
// program touches, so the figure means nothing with them.
TEST(SqlBrowserScripts, LoadAndRunTakeAtMostThreeTimesTheFileInMemory)
{
    if (kIsSanitized)
        GTEST_SKIP() << "the sanitizers' own memory hides the figure";
    for (const std::size_t lineLength : {1, 72, 1000}) {
        SCOPED_TRACE(lineLength);
        Scripts s;
        const std::string db = s.dir.file("run.db3");
        makeDatabase(db, "CREATE TABLE t(a, b);");
        s.session.open(s.dialogs, db);
        s.dialogs.boxes.clear();
        const std::string path = s.dir.file("dump.sql");
        writeFile(path, scriptOfLines(48 << 20, lineLength));
        const auto size = static_cast<long long>(fs::file_size(path));
        s.setBox("");
        const long long growth = peakGrowth([&] {
            s.load(path);
            EXPECT_TRUE(s.dialogs.boxes.empty());
            FormSession::click(s.session->BUTTON2);
        });
        if (growth < 0)
            GTEST_SKIP() << "the system tells no peak of resident memory";
        std::printf("[   INFO   ] Load and Run of %lld bytes in lines of %zu: peak growth %lld bytes, %.2f times the file\n",
                    size, lineLength, growth, static_cast<double>(growth) / static_cast<double>(size));
        EXPECT_LE(growth, 3 * size);
        EXPECT_EQ(s.box() + "\r\n", readFile(path));
        // Lines shorter than a word split the words: SQLite refuses the text.
        EXPECT_EQ(s.dialogs.boxes.size(), lineLength < 8 ? 1u : 0u);
        s.session.run("select count(*) from t");
        EXPECT_EQ(FormSession::cells(s.session->LISTDATA),
                  std::vector<std::vector<std::string>>({{lineLength < 8 ? "0" : "1"}}));
    }
}

// Not a check: prints the peak memory and the time of "Load" and then "Run"
// of scripts of VELOTAB_LOAD_MB megabytes (200 by default) with lines of
// VELOTAB_LOAD_LINE bytes of text each (a list, "1,72,1000" by default),
// beside the time of what "Load" cannot do without, reading the file and
// decoding it. Memory is the growth of the peak resident size, from before
// "Load" (the box empty) to the end of the step; the time of "Run" is its
// own. Run it with --gtest_also_run_disabled_tests
// --gtest_filter='*LoadMemoryFigures'.
TEST(SqlBrowserScripts, DISABLED_LoadMemoryFigures)
{
    const char *sizeText = std::getenv("VELOTAB_LOAD_MB");
    const char *lineText = std::getenv("VELOTAB_LOAD_LINE");
    const std::size_t megabytes = sizeText ? std::stoul(sizeText) : 200;
    const std::string list = lineText ? lineText : "1,72,1000";
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::size_t lineLength = std::stoul(list.substr(at, comma - at));
        at = comma + 1;
        Scripts s;
        const std::string db = s.dir.file("run.db3");
        makeDatabase(db, "CREATE TABLE t(a, b);");
        s.session.open(s.dialogs, db);
        const std::string path = s.dir.file("script.sql");
        writeFile(path, scriptOfLines(megabytes << 20, lineLength));
        const auto size = static_cast<double>(fs::file_size(path));
        // The floor, the file warm in the page cache as for "Load": the best
        // of three reads and decodings.
        double floor = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            ScriptDecoder decoder;
            readFileInParts(path, std::int64_t(1) << 30, [&](std::string_view part) { return decoder.feed(part); });
            const BoxText text = decoder.finish();
            floor = std::min(floor, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        s.setBox("");
        double loadSeconds = 0;
        double runSeconds = 0;
        long long loadGrowth = 0;
        const long long runGrowth = peakGrowth([&] {
            const auto start = std::chrono::steady_clock::now();
            s.load(path);
            loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            loadGrowth = statusBytes("VmHWM:");
            const auto ran = std::chrono::steady_clock::now();
            FormSession::click(s.session->BUTTON2);
            runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - ran).count();
        });
        // The peak after "Load", from the resident size before it: the peak
        // at the end less the growth to it.
        loadGrowth -= statusBytes("VmHWM:") - runGrowth;
        std::printf("lines of %4zu bytes, %.0f bytes: read and decoded %.2f s; Load %.2f s (%.2f times that), "
                    "peak growth %.2f times the file; Run %.2f s, peak growth %.2f times the file\n",
                    lineLength, size, floor, loadSeconds, loadSeconds / floor, static_cast<double>(loadGrowth) / size,
                    runSeconds, static_cast<double>(runGrowth) / size);
        std::fflush(stdout);
        EXPECT_EQ(s.box().size() + 2, fs::file_size(path));
        // Lines shorter than a word split the words: SQLite refuses the text.
        if (lineLength >= 8) {
            EXPECT_TRUE(s.dialogs.boxes.empty());
        }
    }
}

} // namespace
