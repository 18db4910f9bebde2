// Files by path: their size, whole reads, and the save's entry, which picks
// the way a file's content is replaced; the reads and writes the save shares.
#include "files/files.h"
#include "files/files_p.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

void (*g_saveStepHook)(SaveStep step) = nullptr;

using namespace files_detail;

namespace files_detail {

[[noreturn]] void fail(const std::string &what, const std::string &path, int err)
{
    if (err == kStopped)
        throw FileStopped(what + " \"" + path + "\": stopped; the file was left as it was");
    throw FileError(what + " \"" + path + "\": " + std::strerror(err));
}

// Every byte of an open regular file into bytes, read from its start
// whatever its offset; the errno of a failure, kStopped for the user's stop
// when mayStop, or 0.
int readAllFrom(int fd, std::string &bytes, bool mayStop)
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

std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace files_detail

namespace {

// Every byte of an open regular file. Throws FileError with what and the
// system's reason.
std::string bytesFrom(int fd, const char *what, const std::string &path)
{
    std::string bytes;
    if (const int err = readAllFrom(fd, bytes); err != 0)
        fail(what, path, err);
    return bytes;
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

namespace files_detail {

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
int writeAllAt(int fd, const FileContent &content, std::size_t &written, bool mayStop)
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

int writeAllAt(int fd, std::string_view bytes, off_t offset)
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

void reachStep(SaveStep step)
{
    if (g_saveStepHook)
        g_saveStepHook(step);
}

} // namespace files_detail

namespace {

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
