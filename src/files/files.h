// Files by path: their size, and whole reads and safe writes of script files.
#pragma once

#include "work/longwork.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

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
// and no temporary file behind. Any other file (a second hard link, another
// owner, a folder the user may not write) is written in place and synced, so
// that it stays the same file; should that write fail, the old bytes, read
// first, are put back. A file the user may write but not read is written in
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
