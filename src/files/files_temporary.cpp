// The temporary files of a save: their names, their making, the removal of
// those a killed save left, and the new file moved over the old one.
#include "files/files_p.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace files_detail {

bool isUniquePart(std::string_view part)
{
    return part.size() == kUniqueLength && std::all_of(part.begin(), part.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

namespace {

bool isTemporaryName(std::string_view name)
{
    return name.starts_with(kTemporaryPrefix) && isUniquePart(name.substr(kTemporaryPrefix.size()));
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

} // namespace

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

} // namespace files_detail
