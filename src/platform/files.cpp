#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string path0(std::string_view path) { return std::string(path); }

[[noreturn]] void fail(const std::string &what, const std::string &path, int err)
{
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

std::string readWholeFile(std::string_view pathView)
{
    const std::string path = path0(pathView);
    // Not blocking at the open: a named pipe would wait there for a writer.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.isOpen())
        fail("Cannot open", path, errno);
    // Only a regular file has an end: a pipe or a device such as /dev/zero
    // would keep the window blocked for good.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        throw FileError("Cannot read \"" + path + "\": " + (err == EISDIR ? std::strerror(err) : "not a regular file"));
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot read", path, errno);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

void replaceFileContent(std::string_view pathView, std::string_view bytes)
{
    const std::string path = path0(pathView);
    // A script reached through a link: the file it names takes the new
    // content and the link stays; a rename onto the link would replace it.
    std::string target = path;
    if (char *real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    std::string tmp = folderOf(target) + "/.velotab-save-XXXXXX";
    FileDescriptor fd(::mkstemp(tmp.data()));
    if (!fd.isOpen())
        fail("Cannot save", path, errno);
    auto abandon = [&](const char *what, int err) {
        fd.close();
        ::unlink(tmp.c_str());
        fail(what, path, err);
    };
    // The new file keeps the old one's permissions; a new file gets the usual ones.
    struct stat st {};
    mode_t mode = 0666;
    if (::stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    if (::fchmod(fd.get(), mode) != 0)
        abandon("Cannot save", errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon("Cannot write", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0)
        abandon("Cannot write", errno);
    if (const int err = fd.close(); err != 0)
        abandon("Cannot write", err);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        fail("Cannot save", path, err);
    }
}
