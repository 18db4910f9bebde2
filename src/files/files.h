// Files by path: their size, and whole reads and safe writes of script files.
#pragma once

#include "work/longwork.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A file operation that failed, with the system's own reason in its text.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A read or a save that the user stopped (Esc): nothing was changed.
class FileStopped : public FileError, public StoppedByUser {
public:
    using FileError::FileError;
};

// A file larger than the reader takes, refused before any of it was read.
class FileTooLarge : public FileError {
public:
    FileTooLarge(const std::string &path, std::int64_t size, std::int64_t largest);
    std::int64_t size() const { return m_size; }
    std::int64_t largest() const { return m_largest; }

private:
    std::int64_t m_size;
    std::int64_t m_largest;
};

// The file's size in bytes; 0 when it cannot be found.
std::int64_t FILESIZE(std::string_view path);
bool fileExists(std::string_view path);

// Reads the whole file. Throws FileError.
std::string readWholeFile(std::string_view path);
// Reads a regular file from its start in parts of a few MiB, each handed to
// take, which gives false once it wants no more. A file of more than largest
// bytes is refused before it is read (FileTooLarge), as is one that grows
// past it meanwhile. Between parts the long work is polled: the user's stop
// throws FileStopped. Throws FileError.
void readFileInParts(std::string_view path, std::int64_t largest, const std::function<bool(std::string_view)> &take);
// Replaces the file's content. The user's own writable file with one name, in
// a folder that takes a new file, is replaced by a complete new file moved
// over it (the folder synced after), so that any failure leaves it untouched
// and no temporary file behind; the new file gets the old one's extended
// attributes (user.*, security.*, its access list), and when one of them
// cannot be copied the file is written in place instead. Any other file (a
// second hard link, another owner, a folder the user may not write) is
// written in place and synced, so that it stays the same file. Before that
// write its old content is copied whole into a file beside it (see
// keptOldContents), synced, and noted in the user's state folder; the copy
// goes once the new content is complete and synced. Should the program end
// in the middle, the copy holds the old content. Should the write fail, the
// old bytes are put back. Where no copy can be made (a folder that takes no
// new file), the old bytes are read into memory first instead. A temporary
// file that an earlier save, cut off, left in the folder is removed first. A file the user may write but not read is written in
// place as a plain overwrite would write it: should that write fail, the
// error says that the old content is gone. A path that holds something other than a regular file
// (a pipe, a device, a socket, a folder) is refused; a dangling link gets the
// file it names. The long work is polled between parts of the write: the
// user's stop leaves the file as it was, as a failure does, and throws
// FileStopped; a file whose old content cannot be kept is written to its
// end. Throws FileError.
void replaceFileContent(std::string_view path, std::string_view bytes);

// A file's new content made piece by piece: it hands each piece, in order, to
// the write it is given, and stops once write gives false.
using FileContent = std::function<void(const std::function<bool(std::string_view)> &write)>;
FileContent wholeContent(std::string_view bytes);
// The same save, of content written as it is made, so that the whole never
// needs to be in memory. The old content of a file written in place is still
// read first, to be put back on failure. A failure while the content is made
// (an exception it throws) leaves the file as any other failure does, and
// comes through as it was thrown.
void replaceFileContent(std::string_view path, const FileContent &content);

// The copy of a file's old content that a save in place cut off left beside
// it: the file saved and the copy.
struct KeptOldContent {
    std::string file;
    std::string copy;
};
// The copies that cut-off saves left in the folder of path: files of the
// user's own, by the name a save gives them, never links.
std::vector<KeptOldContent> keptOldContents(std::string_view path);
// The copies noted by saves that were cut off in an earlier run of the
// program (wherever their folders are), those that still exist; the notes
// are taken away, so each is told once.
std::vector<KeptOldContent> takeNotedOldContents();
// What the user is told about such copies: where each old content is.
std::string keptOldContentsText(const std::vector<KeptOldContent> &kept);
