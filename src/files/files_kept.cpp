// The write in place and the copy of the old content it keeps beside the
// file, noted in the user's state folder; the copies that cut-off saves left.
#include "files/files.h"
#include "files/files_p.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace files_detail;

namespace {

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

} // namespace

namespace files_detail {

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

} // namespace files_detail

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
