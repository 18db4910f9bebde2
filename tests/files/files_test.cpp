// Files by path: the size shown on the connection panel, and the safe
// replacement of a script file.
#include "files/files.h"
#include "files/files_p.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/fs.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The cases a test leaves out here (they need root, or what they need cannot
// be made), told at the test's end in gtest's words for a skip. CTest takes
// such a line for a skip of the whole test (gtest_discover_tests sets a
// SKIP_REGULAR_EXPRESSION), even of a test that failed: after a failure they
// are told in other words, so that the failure shows.
class LeftOut {
public:
    LeftOut() = default;
    ~LeftOut()
    {
        const char *tag = ::testing::Test::HasFailure() ? "[ left out ]" : "[  SKIPPED ]";
        for (const std::string &why : m_cases)
            std::printf("%s %s\n", tag, why.c_str());
    }
    LeftOut(const LeftOut &) = delete;
    LeftOut &operator=(const LeftOut &) = delete;
    void add(std::string why) { m_cases.push_back(std::move(why)); }

private:
    std::vector<std::string> m_cases;
};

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

// A folder in which nobody may make a new file, not even root: the
// immutable flag, taken off again at the end. Holds the reason when the flag
// cannot be set (not root, or a file system without it).
class ImmutableFolder {
public:
    explicit ImmutableFolder(const std::string &folder) : m_folder(folder)
    {
        if (!setFlag(true))
            m_whyNot = "cannot make " + folder + " immutable: " + std::strerror(errno);
    }
    ~ImmutableFolder()
    {
        if (m_whyNot.empty())
            setFlag(false);
    }
    ImmutableFolder(const ImmutableFolder &) = delete;
    ImmutableFolder &operator=(const ImmutableFolder &) = delete;
    const std::string &whyNot() const { return m_whyNot; }

private:
    bool setFlag(bool on)
    {
        const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        const int err = errno;
        ::close(fd);
        errno = err;
        return ok;
    }

    std::string m_folder;
    std::string m_whyNot;
};

struct FileId {
    dev_t device;
    ino_t inode;
    uid_t owner;
    nlink_t links;
    bool operator==(const FileId &) const = default;
};

FileId idOf(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("no file " + path);
    return {st.st_dev, st.st_ino, st.st_uid, st.st_nlink};
}

// A script that is more than the user's own file with one name is written in
// place: it stays the same file, with its other names and its owner. When
// that write fails, the old bytes are back.
TEST(Files, SaveKeepsTheFileWhatItWas)
{
    const std::string old = "select 'the old script';\r\n";
    const std::string text = "select 'new';\r\n";
    struct Case {
        const char *name;
        bool needsRoot;
        // Makes the situation around dir/script.sql (which holds old); gives
        // why the case cannot be tried here, or nothing.
        std::function<std::optional<std::string>(TempDir &, std::optional<ImmutableFolder> &)> make;
        bool isSameFile; // written in place
        std::string otherName;
        bool fillsUp;    // the disk fills up in the middle of the write
    };
    const Case cases[] = {
        {"the user's own file with one name: replaced by a new file", false,
         [](TempDir &, std::optional<ImmutableFolder> &) { return std::optional<std::string>(); }, false, "", false},
        {"a folder that takes no new file", true,
         [](TempDir &dir, std::optional<ImmutableFolder> &lock) -> std::optional<std::string> {
             lock.emplace(dir.path());
             if (!lock->whyNot().empty())
                 return lock->whyNot();
             return std::nullopt;
         },
         true, "", false},
        {"a second hard link", false,
         [](TempDir &dir, std::optional<ImmutableFolder> &) {
             fs::create_hard_link(dir.file("script.sql"), dir.file("other name.sql"));
             return std::optional<std::string>();
         },
         true, "other name.sql", false},
        {"a file of another owner", true,
         [](TempDir &dir, std::optional<ImmutableFolder> &) -> std::optional<std::string> {
             const passwd *nobody = ::getpwnam("nobody");
             if (!nobody)
                 return "no user nobody";
             if (::chown(dir.file("script.sql").c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                 return std::string("cannot give the file away: ") + std::strerror(errno);
             return std::nullopt;
         },
         true, "", false},
        {"a second hard link, and the disk fills up", false,
         [](TempDir &dir, std::optional<ImmutableFolder> &) {
             fs::create_hard_link(dir.file("script.sql"), dir.file("other name.sql"));
             return std::optional<std::string>();
         },
         true, "other name.sql", true},
    };
    LeftOut leftOut;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            leftOut.add(std::string(c.name) + ": needs root");
            continue;
        }
        TempDir dir;
        const std::string path = dir.file("script.sql");
        writeFile(path, old);
        ::chmod(path.c_str(), 0640);
        std::optional<ImmutableFolder> lock;
        if (const auto whyNot = c.make(dir, lock)) {
            leftOut.add(std::string(c.name) + ": " + *whyNot);
            continue;
        }
        const FileId before = idOf(path);
        const auto namesBefore = entries(dir.path());
        const std::string bytes = c.fillsUp ? std::string(64 * 1024, 'n') : text;
        {
            std::optional<FileSizeLimit> limit;
            if (c.fillsUp)
                limit.emplace(4096);
            if (c.fillsUp) {
                try {
                    replaceFileContent(path, bytes);
                    ADD_FAILURE() << "the write past the limit succeeded";
                } catch (const FileError &e) {
                    EXPECT_NE(std::string(e.what()).find(std::strerror(EFBIG)), std::string::npos) << e.what();
                    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
                }
            } else {
                try {
                    replaceFileContent(path, bytes);
                } catch (const FileError &e) {
                    ADD_FAILURE() << e.what();
                }
            }
        }
        const std::string expected = c.fillsUp ? old : bytes;
        EXPECT_EQ(readFile(path), expected);
        if (!c.otherName.empty()) {
            EXPECT_EQ(readFile(dir.file(c.otherName)), expected);
        }
        const FileId after = idOf(path);
        EXPECT_EQ(after == before, c.isSameFile);
        EXPECT_EQ(after.owner, before.owner);
        EXPECT_EQ(after.links, before.links);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(entries(dir.path()), namesBefore); // no temporary file stays
    }
}

// The effective user switched for a while, so that root, who may read any
// file, meets one it may not read; switched back at the end.
class ActingAs {
public:
    explicit ActingAs(uid_t user) : m_previous(::geteuid()), m_isActing(::seteuid(user) == 0) {}
    ~ActingAs()
    {
        // Going on as another user would spoil every test after this one.
        if (m_isActing && ::seteuid(m_previous) != 0)
            std::abort();
    }
    ActingAs(const ActingAs &) = delete;
    ActingAs &operator=(const ActingAs &) = delete;
    bool isActing() const { return m_isActing; }

private:
    uid_t m_previous;
    bool m_isActing;
};

// A script the user may write but not read, with a second name so that it is
// written in place, is saved as a plain overwrite would save it: the same
// file, with its mode. Should that write fail, the old content could not be
// kept, and the message says so.
TEST(Files, SaveWritesAFileTheUserMayWriteButNotRead)
{
    // Root may read any file: the save is made as the user nobody, the file's
    // owner then.
    std::optional<uid_t> saver;
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "runs as root, and there is no user nobody to save as";
        saver = nobody->pw_uid;
    }
    struct Case {
        const char *name;
        std::string bytes;
        bool fillsUp; // the disk fills up in the middle of the write
    };
    const Case cases[] = {
        {"saved", "select 'new';\r\n", false},
        {"empty text saved", "", false},
        {"the disk fills up: the old content is gone", std::string(64 * 1024, 'n'), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("script.sql");
        writeFile(path, "select 'the old script, longer than the new one';\r\n");
        fs::create_hard_link(path, dir.file("other name.sql"));
        if (saver) {
            ASSERT_EQ(::chown(dir.path().c_str(), *saver, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
            ASSERT_EQ(::chown(path.c_str(), *saver, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
        }
        ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
        const FileId before = idOf(path);
        const auto names = entries(dir.path());
        std::string error;
        {
            std::optional<FileSizeLimit> limit;
            if (c.fillsUp)
                limit.emplace(4096);
            std::optional<ActingAs> as;
            if (saver) {
                as.emplace(*saver);
                ASSERT_TRUE(as->isActing()) << std::strerror(errno);
            }
            try {
                replaceFileContent(path, c.bytes);
            } catch (const FileError &e) {
                error = e.what();
            }
        }
        if (c.fillsUp) {
            EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
            EXPECT_NE(error.find(path), std::string::npos) << error;
            EXPECT_NE(error.find("the old content could not be kept and is gone"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
        EXPECT_EQ(idOf(path), before);
        EXPECT_EQ(entries(dir.path()), names); // no temporary file stays
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0200u);
        if (!c.fillsUp) {
            ::chmod(path.c_str(), 0600); // to read it back
            EXPECT_EQ(readFile(path), c.bytes);
            EXPECT_EQ(readFile(dir.file("other name.sql")), c.bytes);
        }
    }
}

// What is not a regular file is no script: "Save" refuses it and writes
// nothing. A dangling link gets the file it names.
TEST(Files, SaveRefusesWhatIsNotARegularFileAndFollowsADanglingLink)
{
    TempDir dir;
    const std::string pipe = dir.file("pipe.sql");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string socketPath = dir.file("socket.sql");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    fs::create_symlink(pipe, dir.file("link to pipe.sql"));
    struct Case {
        std::string path;
        const char *kind;
    };
    std::vector<Case> cases = {
        {pipe, "a named pipe"},
        {socketPath, "a socket"},
        {dir.file("link to pipe.sql"), "a named pipe"},
    };
    // A device of its own (the null device's numbers), never the system's:
    // a save that went wrong would replace it.
    const std::string device = dir.file("device.sql");
    LeftOut leftOut;
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        cases.push_back({device, "a device"});
    else
        leftOut.add(std::string("a device: cannot make one here: ") + std::strerror(errno));
    const auto names = entries(dir.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        try {
            replaceFileContent(c.path, "select 1;\r\n");
            ADD_FAILURE() << "replaced";
        } catch (const FileError &e) {
            EXPECT_NE(std::string(e.what()).find(c.kind), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
        }
    }
    ::close(sock);
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_socket(socketPath));
    if (cases.size() == 4) {
        EXPECT_TRUE(fs::is_character_file(device));
    }
    EXPECT_EQ(entries(dir.path()), names);

    // Through links, one of them relative, to a file not made yet.
    fs::create_directory(dir.file("sub"));
    fs::create_symlink("sub/second link", dir.file("first link"));
    fs::create_symlink(dir.file("sub/new.sql"), dir.file("sub/second link"));
    replaceFileContent(dir.file("first link"), "select 2;\r\n");
    EXPECT_TRUE(fs::is_symlink(dir.file("first link")));
    EXPECT_TRUE(fs::is_symlink(dir.file("sub/second link")));
    EXPECT_EQ(readFile(dir.file("sub/new.sql")), "select 2;\r\n");
    EXPECT_EQ(entries(dir.file("sub")), (std::vector<std::string>{"new.sql", "second link"}));
}

// The parts of a read, put together, are the file; a reader that wants no
// more gets no more.
TEST(Files, ReadFileInPartsHandsOverTheWholeFile)
{
    TempDir dir;
    std::string bytes;
    for (int i = 0; bytes.size() < (9u << 20); ++i)
        bytes += "insert into t values (" + std::to_string(i) + ", 'x');\r\n";
    writeFile(dir.file("f"), bytes);
    std::string read;
    int parts = 0;
    readFileInParts(dir.file("f"), std::int64_t(1) << 30, [&](std::string_view part) {
        read.append(part);
        ++parts;
        return true;
    });
    EXPECT_EQ(read, bytes);
    EXPECT_GT(parts, 1);

    parts = 0;
    readFileInParts(dir.file("f"), std::int64_t(1) << 30, [&](std::string_view) { return ++parts < 1; });
    EXPECT_EQ(parts, 1);

    fs::create_directory(dir.file("folder"));
    for (const std::string &path : {dir.file("missing"), dir.file("folder"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(readFileInParts(path, 1 << 20, [](std::string_view) { return true; }), FileError);
    }
}

// A file past the largest size is refused with its size before a byte of it
// is read; one of exactly that size is read. The large ones are sparse and
// take no room on the disk.
TEST(Files, ReadFileInPartsRefusesALargerFileBeforeReadingIt)
{
    TempDir dir;
    struct Case {
        const char *name;
        std::int64_t size;
        std::int64_t largest;
        bool isRefused;
    };
    const Case cases[] = {
        {"a gigabyte", std::int64_t(1) << 30, std::int64_t(256) << 20, true},
        {"one byte past", (std::int64_t(256) << 20) + 1, std::int64_t(256) << 20, true},
        {"exactly the largest", 4096, 4096, false},
        {"below it", 4095, 4096, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("sparse.sql");
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, c.size), 0);
            ::close(fd);
        }
        std::int64_t handed = 0;
        const auto take = [&](std::string_view part) {
            handed += static_cast<std::int64_t>(part.size());
            return true;
        };
        if (c.isRefused) {
            try {
                readFileInParts(path, c.largest, take);
                ADD_FAILURE() << "read";
            } catch (const FileTooLarge &e) {
                EXPECT_EQ(e.size(), c.size);
                EXPECT_EQ(e.largest(), c.largest);
                EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            }
            EXPECT_EQ(handed, 0);
        } else {
            readFileInParts(path, c.largest, take);
            EXPECT_EQ(handed, c.size);
        }
    }
}

// Esc during a read or a save: the read ends with a stop, and the file to be
// saved keeps its bytes and its identity, whether it was to be replaced by a
// new file or written in place, and no temporary file stays. The stop is
// asked for before the work begins; the save stops after its first part.
TEST(Files, StoppedReadOrSaveLeavesTheFileAsItWas)
{
    TempDir dir;
    const std::string old = "select 'the old script';\r\n";
    const std::string path = dir.file("script.sql");
    writeFile(path, old);
    requestStop();
    try {
        readFileInParts(path, 1 << 20, [](std::string_view) { return true; });
        ADD_FAILURE() << "not stopped";
    } catch (const FileStopped &e) {
        EXPECT_NE(dynamic_cast<const StoppedByUser *>(&e), nullptr);
    }

    struct Case {
        const char *name;
        const char *otherName; // a second hard link: written in place
    };
    const Case cases[] = {
        {"replaced by a new file", nullptr},
        {"written in place", "other name.sql"},
    };
    const std::string text(10 << 20, 'n');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherName)
            fs::create_hard_link(path, dir.file(c.otherName));
        const FileId before = idOf(path);
        const auto namesBefore = entries(dir.path());
        requestStop();
        EXPECT_THROW(replaceFileContent(path, text), FileStopped);
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(idOf(path), before);
        EXPECT_EQ(entries(dir.path()), namesBefore);
        EXPECT_FALSE(pollLongWorkNow(-1, false)); // the stop was taken, none is left for later work

        // Content made as it is written: stopped after its first pieces, or
        // failing to be made, it leaves the old file as well.
        const std::string piece(3 << 20, 'p');
        int pieces = 0;
        const FileContent stoppedLater = [&](const std::function<bool(std::string_view)> &write) {
            for (pieces = 0; pieces < 10; ++pieces) {
                if (pieces == 2)
                    requestStop();
                if (!write(piece))
                    return;
            }
        };
        EXPECT_THROW(replaceFileContent(path, stoppedLater), FileStopped);
        EXPECT_EQ(pieces, 2) << "the write stopped at the first part after the stop";
        const FileContent failing = [&](const std::function<bool(std::string_view)> &write) {
            write(piece);
            throw std::runtime_error("no more rows");
        };
        EXPECT_THROW(replaceFileContent(path, failing), std::runtime_error);
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(idOf(path), before);
        EXPECT_EQ(entries(dir.path()), namesBefore);

        // Made whole, it is the file.
        const FileContent inPieces = [&](const std::function<bool(std::string_view)> &write) {
            for (const char *p : {"one,", "", "two\r\n"})
                if (!write(p))
                    return;
        };
        replaceFileContent(path, inPieces);
        EXPECT_EQ(readFile(path), "one,two\r\n");
        EXPECT_EQ(idOf(path) == before, c.otherName != nullptr) << "in place, the same file";
        writeFile(path, old);
    }
}

// Extended attributes of the kinds a new file may take go with the new file
// that replaces the old one; one of any other kind keeps the save in place,
// so that it stays on the file.
TEST(Files, SaveCarriesOverExtendedAttributesOrWritesInPlace)
{
    // An access list as the system keeps it: its owner, one more user
    // (uid 4242) who may read, its group, the mask and the others.
    std::string acl;
    const auto put = [&acl](std::uint32_t n, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    };
    put(2, 4); // the version
    for (const auto &[tag, perm, id] : {std::tuple{0x01u, 6u, 0xFFFFFFFFu}, std::tuple{0x02u, 4u, 4242u},
                                        std::tuple{0x04u, 4u, 0xFFFFFFFFu}, std::tuple{0x10u, 4u, 0xFFFFFFFFu},
                                        std::tuple{0x20u, 0u, 0xFFFFFFFFu}}) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    struct Case {
        const char *name;
        const char *attribute;
        std::string value;
        bool needsRoot;
        bool isSameFile; // written in place
    };
    const std::string value = std::string("from the old file\0and on", 25);
    const Case cases[] = {
        {"the user's own attribute: a new file with it", "user.origin", value, false, false},
        {"an access list: a new file with it", "system.posix_acl_access", acl, false, false},
        {"a security attribute the user may set: a new file with it", "security.origin", value, true, false},
        {"a trusted attribute, none a new file takes: in place", "trusted.origin", value, true, true},
    };
    LeftOut leftOut;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            leftOut.add(std::string(c.name) + ": needs root");
            continue;
        }
        TempDir dir;
        const std::string path = dir.file("script.sql");
        writeFile(path, "select 'old';\r\n");
        if (::setxattr(path.c_str(), c.attribute, c.value.data(), c.value.size(), 0) != 0) {
            leftOut.add(std::string(c.name) + ": cannot set it here: " + std::strerror(errno));
            continue;
        }
        const FileId before = idOf(path);
        struct stat old {};
        ASSERT_EQ(::stat(path.c_str(), &old), 0);
        replaceFileContent(path, "select 'new';\r\n");
        struct stat now {};
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode, old.st_mode);
        EXPECT_EQ(readFile(path), "select 'new';\r\n");
        EXPECT_EQ(idOf(path) == before, c.isSameFile);
        std::string got(256, '\0');
        const ssize_t n = ::getxattr(path.c_str(), c.attribute, got.data(), got.size());
        ASSERT_GE(n, 0) << std::strerror(errno);
        got.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(got, c.value);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"script.sql"});
    }
}

// The user's state folder of a test of its own, so that the notes of cut-off
// saves go there; the old one comes back at the end.
class StateFolder {
public:
    StateFolder() : m_previous(std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "")
    {
        ::setenv("XDG_STATE_HOME", m_dir.path().c_str(), 1);
    }
    ~StateFolder()
    {
        if (m_previous.empty())
            ::unsetenv("XDG_STATE_HOME");
        else
            ::setenv("XDG_STATE_HOME", m_previous.c_str(), 1);
    }
    StateFolder(const StateFolder &) = delete;
    StateFolder &operator=(const StateFolder &) = delete;

private:
    TempDir m_dir;
    std::string m_previous;
};

// The step at which the saving child tells the test it got there, then
// waits to be killed; any other step goes by.
SaveStep g_stopAt;
int g_toldFd = -1;
void waitForTheKill(SaveStep step)
{
    if (step != g_stopAt)
        return;
    if (::write(g_toldFd, "s", 1) != 1)
        ::_exit(3);
    for (;;)
        ::pause();
}

// A save in a child process, killed (SIGKILL) once it reaches the step, or
// once the content is half written when step is empty. Gives false when the
// save ended before.
bool killSaveAt(const std::string &path, const std::string &bytes, std::optional<SaveStep> step)
{
    int told[2];
    if (::pipe(told) != 0)
        throw std::runtime_error("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(told[0]);
        g_toldFd = told[1];
        if (step) {
            g_stopAt = *step;
            g_saveStepHook = waitForTheKill;
        }
        try {
            replaceFileContent(path, [&](const std::function<bool(std::string_view)> &write) {
                const std::size_t half = bytes.size() / 2;
                if (!write(std::string_view(bytes).substr(0, half)))
                    return;
                if (!step) {
                    g_stopAt = SaveStep::TemporaryMade;
                    waitForTheKill(SaveStep::TemporaryMade);
                }
                write(std::string_view(bytes).substr(half));
            });
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(told[1]);
    char c = 0;
    const bool isReached = ::read(told[0], &c, 1) == 1;
    ::close(told[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return isReached;
}

std::vector<std::string> temporaries(const std::string &folder)
{
    std::vector<std::string> names;
    for (const std::string &name : entries(folder))
        if (name.starts_with(".velotab-save-"))
            names.push_back(name);
    return names;
}

// The save killed at each of its steps, by a new file or in place: the file
// holds its old content or its new one, whole; or, killed in the middle of a
// write in place, the old content is whole in the copy beside it, which the
// next save into the folder and the next start tell of, and which stays.
// The temporary file a killed save leaves goes with the next save.
TEST(Files, KilledSaveLeavesTheOldContentWhole)
{
    std::string old;
    for (int i = 0; old.size() < (1u << 20); ++i)
        old += "insert into t values (" + std::to_string(i) + ", 'the old script');\r\n";
    std::string text;
    for (int i = 0; text.size() < (9u << 20); ++i) // more than two parts of the write
        text += "insert into t values (" + std::to_string(i) + ", 'new');\r\n";
    enum class Stays { Old, New, Half };
    struct Case {
        const char *name;
        bool isInPlace;
        std::optional<SaveStep> step; // none: half the content written
        Stays file;
        bool leavesTemporary;
        bool keepsCopy;
    };
    const Case cases[] = {
        {"by a new file: the temporary file just made", false, SaveStep::TemporaryMade, Stays::Old, true, false},
        {"by a new file: half written", false, std::nullopt, Stays::Old, true, false},
        {"by a new file: whole, not yet moved", false, SaveStep::TemporarySynced, Stays::Old, true, false},
        {"in place: the copy of the old content begun", true, SaveStep::TemporaryMade, Stays::Old, true, false},
        {"in place: the old content kept", true, SaveStep::OldContentKept, Stays::Old, false, true},
        {"in place: half written", true, std::nullopt, Stays::Half, false, true},
        {"in place: the new content whole", true, SaveStep::WrittenInPlace, Stays::New, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StateFolder state;
        TempDir dir;
        const std::string path = dir.file("script.sql");
        writeFile(path, old);
        ::chmod(path.c_str(), 0640);
        if (c.isInPlace)
            fs::create_hard_link(path, dir.file("other name.sql"));
        ASSERT_TRUE(killSaveAt(path, text, c.step)) << "the save ended before the step";

        const std::string now = readFile(path);
        if (c.file == Stays::Half) {
            EXPECT_NE(now, old);
            EXPECT_NE(now, text);
        } else {
            EXPECT_EQ(now, c.file == Stays::Old ? old : text);
        }
        EXPECT_EQ(temporaries(dir.path()).size(), c.leavesTemporary ? 1u : 0u);
        const auto kept = keptOldContents(path);
        ASSERT_EQ(kept.size(), c.keepsCopy ? 1u : 0u);
        std::string copy;
        if (c.keepsCopy) {
            copy = kept[0].copy;
            EXPECT_EQ(kept[0].file, path);
            EXPECT_EQ(readFile(copy), old);
            EXPECT_EQ(fs::path(copy).parent_path(), fs::path(dir.path()));
            struct stat st {};
            ASSERT_EQ(::stat(copy.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(st.st_uid, idOf(path).owner);
            const std::string told = keptOldContentsText(kept);
            EXPECT_NE(told.find("\"" + path + "\""), std::string::npos) << told;
            EXPECT_NE(told.find("\"" + copy + "\""), std::string::npos) << told;
            // The next start learns of it from the note, once.
            const auto noted = takeNotedOldContents();
            ASSERT_EQ(noted.size(), 1u);
            EXPECT_EQ(noted[0].file, path);
            EXPECT_EQ(noted[0].copy, copy);
            EXPECT_TRUE(takeNotedOldContents().empty());
        }

        // The next save: whole, the temporary file gone, the copy still
        // there until the user removes it.
        replaceFileContent(path, "select 'after';\r\n");
        EXPECT_EQ(readFile(path), "select 'after';\r\n");
        EXPECT_TRUE(temporaries(dir.path()).empty());
        EXPECT_EQ(keptOldContents(path).size(), c.keepsCopy ? 1u : 0u);
        if (c.keepsCopy) {
            EXPECT_EQ(readFile(copy), old);
        }
    }
}

// The next save removes only what is provably a temporary file that a
// save of ours left: by its name, a regular file of the user's own with one
// name, held by no save still running. A link by that name stays, and the
// file it names; so do other names, others' files and the kept copies.
TEST(Files, NextSaveRemovesOnlyTheTemporaryFilesSavesLeft)
{
    TempDir dir;
    TempDir elsewhere;
    writeFile(dir.file("script.sql"), "old");
    writeFile(dir.file(".velotab-save-Ab12Cd"), "left by a killed save");
    writeFile(dir.file(".velotab-save-Ab12C"), "one letter short");
    writeFile(dir.file(".velotab-save-Ab12Cd.sql"), "another name");
    writeFile(dir.file("velotab-save-Ab12Cd"), "no dot");
    writeFile(dir.file("script.sql.velotab-old-Zz9Yy8"), "a kept copy");
    writeFile(elsewhere.file("precious"), "named by a link");
    fs::create_symlink(elsewhere.file("precious"), dir.file(".velotab-save-Link01"));
    fs::create_directory(dir.file(".velotab-save-Fold01"));
    writeFile(dir.file(".velotab-save-Link02"), "two names");
    fs::create_hard_link(dir.file(".velotab-save-Link02"), elsewhere.file("second name"));
    writeFile(dir.file(".velotab-save-Held01"), "held by a save still running");
    const int held = ::open(dir.file(".velotab-save-Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    LeftOut leftOut;
    writeFile(dir.file(".velotab-save-Other1"), "another user's");
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody || ::chown(dir.file(".velotab-save-Other1").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        leftOut.add("another user's file: cannot give one away here");
        fs::remove(dir.file(".velotab-save-Other1"));
    }
    std::vector<std::string> expected = entries(dir.path());
    expected.erase(std::find(expected.begin(), expected.end(), ".velotab-save-Ab12Cd"));

    replaceFileContent(dir.file("script.sql"), "new");
    EXPECT_EQ(entries(dir.path()), expected);
    EXPECT_EQ(readFile(elsewhere.file("precious")), "named by a link");
    EXPECT_EQ(readFile(dir.file(".velotab-save-Held01")), "held by a save still running");
    ::close(held);
}

} // namespace
