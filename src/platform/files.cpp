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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        fail("Cannot open", path, errno);
    // Only a regular file has an end: a pipe or a device such as /dev/zero
    // would keep the window blocked for good.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        throw FileError("Cannot read \"" + path + "\": " + (err == EISDIR ? std::strerror(err) : "not a regular file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            fail("Cannot read", path, err);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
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
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        fail("Cannot save", path, errno);
    auto abandon = [&](const char *what) {
        const int err = errno;
        ::close(fd);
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
    if (::fchmod(fd, mode) != 0)
        abandon("Cannot save");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon("Cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        abandon("Cannot write");
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        fail("Cannot write", path, err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        fail("Cannot save", path, err);
    }
}
