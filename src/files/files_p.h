// The steps of a save, for a test that ends the program at one of them and
// looks at what stays in the folder; and what the files of the save share.
#pragma once

#include "files/files.h"

#include <cerrno>
#include <cstddef>
#include <dirent.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum class SaveStep {
    TemporaryMade,   // the temporary file is made and held, still empty
    TemporarySynced, // the new content is whole in it, not yet moved over the file
    OldContentKept,  // the copy of the old content is beside the file, before the write in place
    WrittenInPlace,  // the new content is whole in the file, the copy not yet gone
};

// Called at each step when set; nothing in the program sets it.
extern void (*g_saveStepHook)(SaveStep step);

namespace files_detail {

inline std::string path0(std::string_view path) { return std::string(path); }

// What the writers and readers below give for a stop by the user, in place
// of an errno.
inline constexpr int kStopped = -1;
// The size of each part of a read or a write between two looks at the stop
// request.
inline constexpr std::size_t kPartBytes = std::size_t(4) << 20;

[[noreturn]] void fail(const std::string &what, const std::string &path, int err);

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

struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};
using Folder = std::unique_ptr<DIR, DirCloser>;

// The names a save gives its own files: a temporary file,
// ".velotab-save-" and six letters or digits, and the copy of a file's old
// content kept during a write in place, the file's name, ".velotab-old-"
// and six more.
inline constexpr std::string_view kTemporaryPrefix = ".velotab-save-";
inline constexpr std::string_view kKeptInfix = ".velotab-old-";
inline constexpr std::size_t kUniqueLength = 6;
bool isUniquePart(std::string_view part);

// Reads and writes of open files, and paths (files.cpp).
int readAllFrom(int fd, std::string &bytes, bool mayStop = false);
int writeAllAt(int fd, const FileContent &content, std::size_t &written, bool mayStop = false);
int writeAllAt(int fd, std::string_view bytes, off_t offset = 0);
std::string folderOf(const std::string &path);
std::string danglingTarget(const std::string &path);
void reachStep(SaveStep step);

// The temporary files of a save and the new file moved over the old one
// (files_temporary.cpp).
int makeTemporary(const std::string &folder, std::string &tmp, int &err);
void removeLeftTemporaries(const std::string &folder);
bool replaceByRename(const std::string &target, const std::string &path, const struct stat *old,
                     const FileContent &content, int &refusal);
int copyWhole(int from, int to, bool mayStop);

// The write in place, with the copy of the old content it keeps
// (files_kept.cpp).
void writeInPlace(const std::string &target, const std::string &path, const FileContent &content);

} // namespace files_detail
