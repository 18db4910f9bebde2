#include "files/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

int writeAllAt(int fd, std::string_view bytes)
{
    std::size_t written = 0;
    return writeAllAt(fd, wholeContent(bytes), written);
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

// The new content in a temporary file beside target, moved over it only when
// complete, the folder synced after. Gives false, with nothing changed, when
// the folder takes no new file or the new file cannot keep the old one's
// group: the caller then writes in place. A failure after that is reported.
bool replaceByRename(const std::string &target, const std::string &path, const struct stat *old,
                     const FileContent &content, int &refusal)
{
    const std::string folder = folderOf(target);
    std::string tmp = folder + "/.velotab-save-XXXXXX";
    FileDescriptor fd(::mkstemp(tmp.data()));
    if (!fd.isOpen()) {
        refusal = errno;
        return false;
    }
    auto abandon = [&](const char *what, int err) {
        fd.close();
        ::unlink(tmp.c_str());
        fail(what, path, err);
    };
    // The new file keeps the old one's permissions and group; a new file gets
    // the usual ones.
    mode_t mode = 0666;
    if (old) {
        mode = old->st_mode & 07777;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            abandon("Cannot save", errno);
        if (st.st_gid != old->st_gid && ::fchown(fd.get(), static_cast<uid_t>(-1), old->st_gid) != 0) {
            refusal = errno;
            fd.close();
            ::unlink(tmp.c_str());
            return false;
        }
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    if (::fchmod(fd.get(), mode) != 0)
        abandon("Cannot save", errno);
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
    if (const int err = fd.close(); err != 0)
        abandon("Cannot write", err);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        fail("Cannot save", path, err);
    }
    syncFolder(folder, path);
    return true;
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
    std::string old;
    const int readErr = isReadable ? readAllFrom(fd.get(), old, true) : EACCES;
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
    if (err == 0)
        return;
    if (!isKept)
        throw FileError("Cannot write \"" + path + "\": " + std::strerror(err) +
                        "; the old content could not be kept and is gone");
    int lost = writeAllAt(fd.get(), old);
    if (lost == 0 && ::ftruncate(fd.get(), static_cast<off_t>(old.size())) != 0)
        lost = errno;
    if (lost == 0 && ::fsync(fd.get()) != 0)
        lost = errno;
    if (lost != 0)
        throw FileError("Cannot write \"" + path + "\": " + (err == kStopped ? "stopped" : std::strerror(err)) +
                        "; the old content could not be put back: " + std::strerror(lost));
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
        int err = 0;
        if (!replaceByRename(danglingTarget(path), path, nullptr, bytes, err))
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
    // A new file renamed over the old one is what keeps the old content whole
    // through any failure, but it is another file: only for the user's own
    // file with one name and no extended attributes (access lists, labels)
    // would nothing be lost by it. A file the user may not write is not
    // replaced behind its protection either: in place, the write fails as a
    // plain overwrite would.
    const bool isSafeToRename = st.st_nlink == 1 && st.st_uid == ::geteuid() &&
                                ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 &&
                                ::listxattr(target.c_str(), nullptr, 0) <= 0;
    int refusal = 0;
    if (isSafeToRename && replaceByRename(target, path, &st, bytes, refusal))
        return;
    writeInPlace(target, path, bytes);
}
