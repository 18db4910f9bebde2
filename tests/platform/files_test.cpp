// Files by path: the size shown on the connection panel, and the safe
// replacement of a script file.
#include "platform/files.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Names in the folder, to see that no temporary file stays behind.
std::vector<std::string> entries(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Files, FileSize)
{
    TempDir dir;
    writeFile(dir.file("empty"), "");
    writeFile(dir.file("five"), "12345");
    writeFile(dir.file("name with blanks \xC3\xA9.db3"), std::string(70000, 'x'));
    fs::create_directory(dir.file("folder"));
    fs::create_symlink(dir.file("five"), dir.file("link"));
    struct Case {
        const char *name;
        std::string path;
        std::int64_t size;
    };
    const Case cases[] = {
        {"missing file", dir.file("missing"), 0},
        {"missing folder", dir.file("nowhere/file"), 0},
        {"empty path", "", 0},
        {"a folder", dir.file("folder"), 0},
        {"empty file", dir.file("empty"), 0},
        {"small file", dir.file("five"), 5},
        {"non-ASCII name", dir.file("name with blanks \xC3\xA9.db3"), 70000},
        {"symbolic link: the file's size", dir.file("link"), 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FILESIZE(c.path), c.size) << c.name;
}

TEST(Files, ReadWholeFile)
{
    TempDir dir;
    const std::string bytes = std::string("a\0b\r\n", 5) + std::string(200000, 'z'); // past one read buffer
    writeFile(dir.file("f"), bytes);
    EXPECT_EQ(readWholeFile(dir.file("f")), bytes);
    EXPECT_THROW(readWholeFile(dir.file("missing")), FileError);
}

TEST(Files, ReplaceFileContentWritesAndKeepsPermissions)
{
    TempDir dir;
    const std::string path = dir.file("script.sql");
    replaceFileContent(path, "select 1;\r\n");
    EXPECT_EQ(readFile(path), "select 1;\r\n");

    ::chmod(path.c_str(), 0640);
    replaceFileContent(path, "");
    EXPECT_EQ(readFile(path), "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"script.sql"});
}

TEST(Files, ReplaceFileContentFailureKeepsTheOldAndLeavesNoTemporaryFile)
{
    TempDir dir;
    // The target is a folder: the temporary file is written, but cannot be
    // moved over it.
    fs::create_directory(dir.file("taken"));
    writeFile(dir.file("taken/inside"), "old");
    try {
        replaceFileContent(dir.file("taken"), "new");
        ADD_FAILURE() << "a folder was replaced";
    } catch (const FileError &e) {
        EXPECT_NE(std::string(e.what()).find(dir.file("taken")), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(dir.file("taken")));
    EXPECT_EQ(readFile(dir.file("taken/inside")), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken"});

    // The file's folder was removed after it was chosen: nothing is written
    // anywhere, and the file beside the folder is untouched.
    writeFile(dir.file("kept.sql"), "old");
    fs::create_directory(dir.file("gone"));
    writeFile(dir.file("gone/script.sql"), "old");
    fs::remove_all(dir.file("gone"));
    EXPECT_THROW(replaceFileContent(dir.file("gone/script.sql"), "new"), FileError);
    EXPECT_EQ(readFile(dir.file("kept.sql")), "old");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"kept.sql", "taken"}));
}

} // namespace
