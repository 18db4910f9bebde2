#include "files/files.h"
#include "files/files_p.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

void (*g_saveStepHook)(SaveStep step) = nullptr;

namespace {

std::string path0(std::string_view path) { return std::string(path); }

// What the writers and readers below give for a stop by the user, in place
// of an errno.
constexpr int kStopped = -1;
// The size of each part of a read or a write between two looks at the stop
// request.
constexpr std::size_t kPartBytes = std::size_t(4) << 20;

[[noreturn]] void fail(const std::string &what, const std::string &path, int err)
{
    if (err == kStopped)
        throw FileStopped(what + " \"" + path + "\": stopped; the file was left as it was");
    throw FileError(what + " \"" + path + "\": " + std::strerror(err));
}

// A file descriptor that closes itself on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // The descriptor handed on to another owner.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now, so that the close's own failure can be reported: the last
    // write of an NFS file may fail only there. Gives the close's errno, or 0.
    int close()
    {
        const int fd = m_fd;
        if (fd < 0)
            return 0;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// Every byte of an open regular file into bytes, read from its start
// whatever its offset; the errno of a failure, kStopped for the user's stop
// when mayStop, or 0.
int readAllFrom(int fd, std::string &bytes, bool mayStop = false)
{
    bytes.clear();
    char buffer[65536];
    for (unsigned reads = 1;; ++reads) {
        if (mayStop && reads % (kPartBytes / sizeof buffer) == 0 && pollLongWorkNow(-1, false))
            return kStopped;
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Every byte of an open regular file. Throws FileError with what and the
// system's reason.
std::string bytesFrom(int fd, const char *what, const std::string &path)
{
    std::string bytes;
    if (const int err = readAllFrom(fd, bytes); err != 0)
        fail(what, path, err);
    return bytes;
}

std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::int64_t FILESIZE(std::string_view path)
{
    struct stat st {};
    if (::stat(path0(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

bool fileExists(std::string_view path)
{
    struct stat st {};
    return ::stat(path0(path).c_str(), &st) == 0;
}

// A regular file opened to be read, its size in st. Not blocking at the
// open: a named pipe would wait there for a writer. Only a regular file has
// an end: a pipe or a device such as /dev/zero would keep a read going for
// good.
static int openRegularFile(const std::string &path, struct stat &st)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.isOpen())
        fail("Cannot open", path, errno);
    st = {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        throw FileError("Cannot read \"" + path + "\": " + (err == EISDIR ? std::strerror(err) : "not a regular file"));
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd.release();
}

std::string readWholeFile(std::string_view pathView)
{
    const std::string path = path0(pathView);
    struct stat st {};
    const FileDescriptor fd(openRegularFile(path, st));
    return bytesFrom(fd.get(), "Cannot read", path);
}

FileTooLarge::FileTooLarge(const std::string &path, std::int64_t size, std::int64_t largest)
    : FileError("Cannot read \"" + path + "\": " + std::to_string(size) + " bytes, more than " +
                std::to_string(largest)),
      m_size(size), m_largest(largest)
{
}

void readFileInParts(std::string_view pathView, std::int64_t largest, const std::function<bool(std::string_view)> &take)
{
    const std::string path = path0(pathView);
    struct stat st {};
    const FileDescriptor fd(openRegularFile(path, st));
    if (st.st_size > largest)
        throw FileTooLarge(path, st.st_size, largest);
    std::string part(kPartBytes, '\0');
    std::int64_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd.get(), part.data(), part.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot read", path, errno);
        }
        if (n == 0)
            return;
        offset += n;
        if (offset > largest)
            throw FileTooLarge(path, offset, largest);
        if (!take(std::string_view(part.data(), static_cast<std::size_t>(n))))
            return;
        if (pollLongWorkNow(-1, false))
            fail("Cannot read", path, kStopped);
    }
}

namespace {

// The name a dangling link points to, followed through further links: the
// file that a save through the link creates. The path itself when it is no
// link.
std::string danglingTarget(const std::string &path)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return current;
            fail("Cannot save", path, errno);
        }
        if (!S_ISLNK(st.st_mode))
            return current;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0)
            fail("Cannot save", path, errno);
        link.resize(static_cast<std::size_t>(n));
        current = link.starts_with('/') ? link : folderOf(current) + "/" + link;
    }
    fail("Cannot save", path, ELOOP);
}

// Writes the content's pieces one after another from offset 0, each in
// parts; the errno of a failure, kStopped for the user's stop between two
// parts when mayStop, or 0. written is the count of bytes written.
int writeAllAt(int fd, const FileContent &content, std::size_t &written, bool mayStop = false)
{
    written = 0;
    int err = 0;
    content([&](std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t part = std::min(bytes.size() - done, kPartBytes);
            const ssize_t n = ::pwrite(fd, bytes.data() + done, part, static_cast<off_t>(written));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                return false;
            }
            done += static_cast<std::size_t>(n);
            written += static_cast<std::size_t>(n);
            if (mayStop && pollLongWorkNow(-1, false)) {
                err = kStopped;
                return false;
            }
        }
        return true;
    });
    return err;
}

int writeAllAt(int fd, std::string_view bytes, off_t offset = 0)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Syncs a folder, so that a name just renamed into it survives a power cut.
// A file system that cannot sync a folder says EINVAL: nothing more to do.
void syncFolder(const std::string &folder, const std::string &path)
{
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isOpen())
        fail("Saved, but cannot sync the folder of", path, errno);
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        fail("Saved, but cannot sync the folder of", path, errno);
}

void reachStep(SaveStep step)
{
    if (g_saveStepHook)
        g_saveStepHook(step);
}

// The names a save gives its own files: a temporary file,
// ".velotab-save-" and six letters or digits, and the copy of a file's old
// content kept during a write in place, the file's name, ".velotab-old-"
// and six more.
constexpr std::string_view kTemporaryPrefix = ".velotab-save-";
constexpr std::string_view kKeptInfix = ".velotab-old-";
constexpr std::size_t kUniqueLength = 6;

bool isUniquePart(std::string_view part)
{
    return part.size() == kUniqueLength && std::all_of(part.begin(), part.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

bool isTemporaryName(std::string_view name)
{
    return name.starts_with(kTemporaryPrefix) && isUniquePart(name.substr(kTemporaryPrefix.size()));
}

// The name of the file whose old content a kept copy of this name holds;
// empty for any other name.
std::string_view keptFileName(std::string_view name)
{
    if (name.size() <= kKeptInfix.size() + kUniqueLength)
        return {};
    const std::size_t at = name.size() - kUniqueLength - kKeptInfix.size();
    if (name.substr(at, kKeptInfix.size()) != kKeptInfix || !isUniquePart(name.substr(name.size() - kUniqueLength)))
        return {};
    return name.substr(0, at);
}

std::string uniquePart()
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string part;
    for (std::size_t i = 0; i < kUniqueLength; ++i)
        part.push_back(kAlphabet[random() % (sizeof kAlphabet - 1)]);
    return part;
}

struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};
using Folder = std::unique_ptr<DIR, DirCloser>;

// A new temporary file in folder, its name in tmp, held by a lock for as long
// as it is open: a later save removes only a temporary file that no running
// save holds. -1 with err when the folder takes no new file.
int makeTemporary(const std::string &folder, std::string &tmp, int &err)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        tmp = folder + "/" + std::string(kTemporaryPrefix) + "XXXXXX";
        FileDescriptor fd(::mkostemp(tmp.data(), O_CLOEXEC));
        if (!fd.isOpen()) {
            err = errno;
            return -1;
        }
        // Another save's clean-up may have taken the file between its making
        // and the lock (it removes a file only while it holds the lock):
        // then it is made again.
        while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) {
            reachStep(SaveStep::TemporaryMade);
            return fd.release();
        }
    }
    err = EEXIST;
    return -1;
}

// The temporary files that saves cut off (the program killed, the power
// gone) left in folder go. Only a regular file of the user's own with one
// name, by the name a save gives it, held by no running save; never a link,
// and nothing is opened that is not such a file.
void removeLeftTemporaries(const std::string &folder)
{
    const Folder dir(::opendir(folder.c_str()));
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent *entry = ::readdir(dir.get())) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat named {};
        if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid() || named.st_nlink != 1)
            continue;
        const FileDescriptor fd(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0 || st.st_dev != named.st_dev || st.st_ino != named.st_ino)
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Still the same file by that name, now that it is held.
        if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
            named.st_ino != st.st_ino)
            continue;
        ::unlinkat(dirFd, entry->d_name, 0);
    }
}

// The folder of the user's state where a save in place notes the copy of the
// old content it keeps, so that the next start can tell of it even when no
// save goes into that folder again. Empty without a home.
std::string noteFolder()
{
    std::string state;
    if (const char *xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/')
        state = xdg;
    else if (const char *home = std::getenv("HOME"); home && home[0] == '/')
        state = std::string(home) + "/.local/state";
    else
        return {};
    return state + "/velotab-browser/cut-off-saves";
}

bool makeFolders(const std::string &folder)
{
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/')
            continue;
        if (::mkdir(folder.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

constexpr std::string_view kNotePrefix = "save-";

// The note of a kept copy: the file's path and the copy's, each ended by a
// NUL (a path may hold any other byte). Its path, or empty when the state
// folder takes none: the copy beside the file is still told of at the next
// save into that folder.
std::string writeNote(const std::string &file, const std::string &copy)
{
    const std::string folder = noteFolder();
    if (folder.empty() || !makeFolders(folder))
        return {};
    std::string note = folder + "/" + std::string(kNotePrefix) + "XXXXXX";
    FileDescriptor fd(::mkostemp(note.data(), O_CLOEXEC));
    if (!fd.isOpen())
        return {};
    std::string bytes = file;
    bytes.push_back('\0');
    bytes += copy;
    bytes.push_back('\0');
    if (writeAllAt(fd.get(), bytes) != 0 || ::fsync(fd.get()) != 0 || fd.close() != 0) {
        ::unlink(note.c_str());
        return {};
    }
    const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.isOpen())
        ::fsync(dir.get());
    return note;
}

// Copies the extended attributes of the file at from that a new file may
// take (the user's own, security labels, the access list) to the new file.
// Gives false when there is one it cannot copy: one of another kind, or one
// the system does not let it set.
bool copyAttributes(const std::string &from, int to)
{
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    std::string names(static_cast<std::size_t>(size), '\0');
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size < 0)
        return false;
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name.empty())
            continue;
        if (!name.starts_with("user.") && !name.starts_with("security.") && name != "system.posix_acl_access")
            return false;
        const ssize_t length = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (length < 0)
            return false;
        std::string value(static_cast<std::size_t>(length), '\0');
        const ssize_t got = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0)
            return false;
        value.resize(static_cast<std::size_t>(got));
        // A label the new file got from its folder may be the old one's
        // already, and then need not be set (nor be allowed to be).
        std::string present(value.size(), '\0');
        if (::fgetxattr(to, name.c_str(), present.data(), present.size()) == got && present == value)
            continue;
        if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
}

// The new content in a temporary file beside target, moved over it only when
// complete, the folder synced after. Gives false, with nothing changed, when
// the folder takes no new file or the new file cannot keep the old one's
// group or extended attributes: the caller then writes in place. A failure
// after that is reported.
bool replaceByRename(const std::string &target, const std::string &path, const struct stat *old,
                     const FileContent &content, int &refusal)
{
    const std::string folder = folderOf(target);
    std::string tmp;
    FileDescriptor fd(makeTemporary(folder, tmp, refusal));
    if (!fd.isOpen())
        return false;
    auto abandon = [&](const char *what, int err) {
        fd.close();
        ::unlink(tmp.c_str());
        fail(what, path, err);
    };
    auto refuse = [&](int err) {
        refusal = err;
        fd.close();
        ::unlink(tmp.c_str());
        return false;
    };
    // The new file keeps the old one's permissions and group; a new file gets
    // the usual ones.
    mode_t mode = 0666;
    if (old) {
        mode = old->st_mode & 07777;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            abandon("Cannot save", errno);
        if (st.st_gid != old->st_gid && ::fchown(fd.get(), static_cast<uid_t>(-1), old->st_gid) != 0)
            return refuse(errno);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    if (::fchmod(fd.get(), mode) != 0)
        abandon("Cannot save", errno);
    // After the mode, which would change an access list set before it.
    if (old && !copyAttributes(target, fd.get()))
        return refuse(ENOTSUP);
    std::size_t written = 0;
    int err = 0;
    try {
        err = writeAllAt(fd.get(), content, written, true);
    } catch (...) {
        // The content could not be made (memory): the temporary file goes.
        fd.close();
        ::unlink(tmp.c_str());
        throw;
    }
    if (err != 0)
        abandon("Cannot write", err);
    if (::fsync(fd.get()) != 0)
        abandon("Cannot write", errno);
    // The lock stays with a second descriptor until the file has its name:
    // the close of the first still reports a write that failed late (NFS).
    const FileDescriptor holder(::dup(fd.get()));
    if (const int err = fd.close(); err != 0)
        abandon("Cannot write", err);
    reachStep(SaveStep::TemporarySynced);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        fail("Cannot save", path, err);
    }
    syncFolder(folder, path);
    return true;
}

// Every byte of the open file from into the open file to, from their starts,
// to cut to that length after; the errno of a failure, kStopped for the
// user's stop between two parts when mayStop, or 0.
int copyWhole(int from, int to, bool mayStop)
{
    std::string part;
    off_t at = 0;
    for (;;) {
        if (mayStop && pollLongWorkNow(-1, false))
            return kStopped;
        off_t inAt = at;
        off_t outAt = at;
        ssize_t n = ::copy_file_range(from, &inAt, to, &outAt, kPartBytes, 0);
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            // Across file systems, or where the system copies no range:
            // through memory.
            part.resize(kPartBytes);
            n = ::pread(from, part.data(), part.size(), at);
            if (n > 0) {
                const int err = writeAllAt(to, std::string_view(part.data(), static_cast<std::size_t>(n)), at);
                if (err != 0)
                    return err;
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ::ftruncate(to, at) == 0 ? 0 : errno;
        at += n;
    }
}

// The copy of a file's old content beside it, made before the file is
// written in place.
struct KeptCopy {
    std::unique_ptr<FileDescriptor> fd; // open for the put-back; none when no copy could be made
    std::string path;
    std::string note;
};

// Copies the old content of the file open as fd (described by old) whole
// into a file beside it, first under a temporary name, synced, then under
// its own name, the folder synced. The copy has the file's owner, group and
// permissions as far as the user may give them; when the group cannot be
// kept, its members get no access to the copy. A copy that cannot be made
// (no room, a folder that takes no new file) is none: nothing stays of it.
// The user's stop throws FileStopped.
KeptCopy keepOldContent(int fd, const struct stat &old, const std::string &target, const std::string &path)
{
    KeptCopy kept;
    const std::string folder = folderOf(target);
    std::string tmp;
    int err = 0;
    auto copy = std::make_unique<FileDescriptor>(makeTemporary(folder, tmp, err));
    if (!copy->isOpen())
        return kept;
    auto drop = [&] {
        copy->close();
        ::unlink(tmp.c_str());
        return KeptCopy{};
    };
    mode_t mode = old.st_mode & 0777;
    if (::fchown(copy->get(), old.st_uid, old.st_gid) != 0 &&
        ::fchown(copy->get(), static_cast<uid_t>(-1), old.st_gid) != 0)
        mode &= ~mode_t(0070);
    if (::fchmod(copy->get(), mode) != 0)
        return drop();
    err = copyWhole(fd, copy->get(), true);
    if (err == kStopped) {
        drop();
        fail("Cannot save", path, kStopped);
    }
    if (err != 0 || ::fsync(copy->get()) != 0)
        return drop();
    const std::string name = target.substr(target.rfind('/') + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        kept.path = folder + "/" + name + std::string(kKeptInfix) + uniquePart();
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, kept.path.c_str(), RENAME_NOREPLACE) == 0)
            break;
        // A file system that takes no such rename takes a second name.
        if ((errno == EINVAL || errno == ENOSYS) && ::link(tmp.c_str(), kept.path.c_str()) == 0) {
            ::unlink(tmp.c_str());
            break;
        }
        if (errno != EEXIST)
            return drop();
        kept.path.clear();
    }
    if (kept.path.empty())
        return drop();
    {
        const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.isOpen() || (::fsync(dir.get()) != 0 && errno != EINVAL)) {
            ::unlink(kept.path.c_str());
            return drop();
        }
    }
    kept.note = writeNote(target, kept.path);
    kept.fd = std::move(copy);
    reachStep(SaveStep::OldContentKept);
    return kept;
}

// The kept copy goes, and its note: the file holds whole content again.
void dropKeptCopy(KeptCopy &kept)
{
    if (!kept.fd)
        return;
    kept.fd->close();
    ::unlink(kept.path.c_str());
    if (!kept.note.empty())
        ::unlink(kept.note.c_str());
    kept.fd.reset();
}

// Opens the file to be written in place: for reading too when it may be
// read, so that the bytes put back are those of the very file written. A
// file the user may write but not read is opened for writing alone, as a
// plain overwrite would open it; isReadable says which.
int openInPlace(const std::string &target, bool &isReadable)
{
    isReadable = true;
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 || errno != EACCES)
        return fd;
    isReadable = false;
    return ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
}

// The new content written into the file itself, so that it stays the same
// file: its other names, its owner and everything else about it stay. The
// old content is read first; should the write fail (a full disk), it is put
// back and the failure reported. A file whose old content cannot be read
// (the user may write it but not read it) is still saved, as a plain
// overwrite would save it; a failure then says that the old content is gone.
void writeInPlace(const std::string &target, const std::string &path, const FileContent &content)
{
    bool isReadable = true;
    const FileDescriptor fd(openInPlace(target, isReadable));
    if (!fd.isOpen())
        fail("Cannot save", path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail("Cannot save", path, errno);
    if (!S_ISREG(st.st_mode))
        throw FileError("Cannot save \"" + path + "\": not a regular file");
    // The old content, whole, in a file beside it, or where none can be made
    // there, in memory; not at all when the file cannot be read.
    KeptCopy kept;
    std::string old;
    int readErr = EACCES;
    if (isReadable) {
        kept = keepOldContent(fd.get(), st, target, path);
        readErr = kept.fd ? 0 : readAllFrom(fd.get(), old, true);
    }
    if (readErr == kStopped)
        fail("Cannot save", path, kStopped);
    const bool isKept = readErr == 0;
    // Written over the old bytes first, cut to length after: the blocks the
    // old content held are used again, so a full disk fails only past them.
    // Only a write whose old bytes can be put back may stop half way.
    std::size_t written = 0;
    int err = 0;
    std::exception_ptr failure;
    try {
        err = writeAllAt(fd.get(), content, written, isKept);
    } catch (...) {
        // The content could not be made: the old bytes go back, then the
        // failure is reported as it came.
        failure = std::current_exception();
        err = EIO;
    }
    if (err == 0 && ::ftruncate(fd.get(), static_cast<off_t>(written)) != 0)
        err = errno;
    if (err == 0 && ::fsync(fd.get()) != 0)
        err = errno;
    if (err == 0) {
        reachStep(SaveStep::WrittenInPlace);
        dropKeptCopy(kept);
        return;
    }
    if (!isKept)
        throw FileError("Cannot write \"" + path + "\": " + std::strerror(err) +
                        "; the old content could not be kept and is gone");
    int lost = kept.fd ? copyWhole(kept.fd->get(), fd.get(), false) : writeAllAt(fd.get(), old);
    if (lost == 0 && !kept.fd && ::ftruncate(fd.get(), static_cast<off_t>(old.size())) != 0)
        lost = errno;
    if (lost == 0 && ::fsync(fd.get()) != 0)
        lost = errno;
    if (lost != 0)
        throw FileError("Cannot write \"" + path + "\": " + (err == kStopped ? "stopped" : std::strerror(err)) +
                        "; the old content could not be put back: " + std::strerror(lost) +
                        (kept.fd ? "; it is kept in \"" + kept.path + "\"" : std::string()));
    dropKeptCopy(kept);
    if (failure)
        std::rethrow_exception(failure);
    fail("Cannot write", path, err);
}

const char *kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

} // namespace

FileContent wholeContent(std::string_view bytes)
{
    return [bytes](const std::function<bool(std::string_view)> &write) { write(bytes); };
}

void replaceFileContent(std::string_view path, std::string_view bytes) { replaceFileContent(path, wholeContent(bytes)); }

void replaceFileContent(std::string_view pathView, const FileContent &bytes)
{
    const std::string path = path0(pathView);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            fail("Cannot save", path, errno);
        // A new file; through a dangling link, the file the link names.
        const std::string target = danglingTarget(path);
        removeLeftTemporaries(folderOf(target));
        int err = 0;
        if (!replaceByRename(target, path, nullptr, bytes, err))
            fail("Cannot save", path, err);
        return;
    }
    // A pipe, a device or a socket in the file's place is no script: a file
    // put there would replace it unasked (its size reads as 0, so "Save" asks
    // nothing first).
    if (S_ISDIR(st.st_mode))
        fail("Cannot save", path, EISDIR);
    if (!S_ISREG(st.st_mode))
        throw FileError("Cannot save \"" + path + "\": it is " + std::string(kindOf(st.st_mode)) +
                        ", not a regular file; nothing was written");
    // A script reached through a link: the file it names takes the new
    // content and the link stays.
    std::string target = path;
    if (char *real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    removeLeftTemporaries(folderOf(target));
    // A new file renamed over the old one is what keeps the old content whole
    // through any failure, but it is another file: only for the user's own
    // file with one name, whose extended attributes (access lists, labels)
    // the new file can take, would nothing be lost by it. A file the user may
    // not write is not replaced behind its protection either: in place, the
    // write fails as a plain overwrite would.
    const bool isSafeToRename = st.st_nlink == 1 && st.st_uid == ::geteuid() &&
                                ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
    int refusal = 0;
    if (isSafeToRename && replaceByRename(target, path, &st, bytes, refusal))
        return;
    writeInPlace(target, path, bytes);
}

namespace {

// The path a save of path writes: through links, the file they name.
std::string savedTarget(const std::string &path)
{
    if (char *real = ::realpath(path.c_str(), nullptr)) {
        std::string target = real;
        std::free(real);
        return target;
    }
    try {
        return danglingTarget(path);
    } catch (const FileError &) {
        return path;
    }
}

// A kept copy by that name, if it is one: a regular file of the user's own,
// not a link.
bool isKeptCopy(int dirFd, const char *name)
{
    if (keptFileName(name).empty())
        return false;
    struct stat st {};
    return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

std::vector<KeptOldContent> keptOldContents(std::string_view pathView)
{
    std::vector<KeptOldContent> kept;
    const std::string folder = folderOf(savedTarget(path0(pathView)));
    const Folder dir(::opendir(folder.c_str()));
    if (!dir)
        return kept;
    const std::string prefix = folder == "/" ? "" : folder;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (isKeptCopy(::dirfd(dir.get()), entry->d_name))
            kept.push_back({prefix + "/" + std::string(keptFileName(entry->d_name)), prefix + "/" + entry->d_name});
    }
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.copy < b.copy; });
    return kept;
}

std::vector<KeptOldContent> takeNotedOldContents()
{
    std::vector<KeptOldContent> kept;
    const std::string folder = noteFolder();
    if (folder.empty())
        return kept;
    const Folder dir(::opendir(folder.c_str()));
    if (!dir)
        return kept;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kNotePrefix) || !isUniquePart(name.substr(kNotePrefix.size())))
            continue;
        std::string bytes;
        {
            const FileDescriptor fd(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st {};
            if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
                st.st_size > 65536 || readAllFrom(fd.get(), bytes) != 0)
                continue;
        }
        ::unlinkat(dirFd, entry->d_name, 0);
        const std::size_t end = bytes.find('\0');
        if (end == std::string::npos || bytes.size() < end + 2 || bytes.back() != '\0')
            continue;
        KeptOldContent noted{bytes.substr(0, end), bytes.substr(end + 1, bytes.size() - end - 2)};
        const std::string copyFolder = folderOf(noted.copy);
        const Folder copyDir(::opendir(copyFolder.c_str()));
        if (copyDir && isKeptCopy(::dirfd(copyDir.get()), noted.copy.substr(noted.copy.rfind('/') + 1).c_str()))
            kept.push_back(std::move(noted));
    }
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.copy < b.copy; });
    return kept;
}

std::string keptOldContentsText(const std::vector<KeptOldContent> &kept)
{
    std::string text;
    for (const KeptOldContent &k : kept)
        text += "A save of \"" + k.file + "\" was cut off before it ended: its old content is kept in \"" + k.copy +
                "\".\n";
    if (!text.empty())
        text += "The copy stays until you remove it.";
    return text;
}
