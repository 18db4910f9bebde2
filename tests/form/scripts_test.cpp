// "Save" and "Load" of script files: the bytes on disk, the text that comes
// back, the replace question, and failures that must not cost the old file.
#include "support/testsupport.h"

#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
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

} // namespace
