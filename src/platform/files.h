// Files by path: their size, and whole reads and safe writes of script files.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// A file operation that failed, with the system's own reason in its text.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's size in bytes; 0 when it cannot be found.
std::int64_t FILESIZE(std::string_view path);
bool fileExists(std::string_view path);

// Reads the whole file. Throws FileError.
std::string readWholeFile(std::string_view path);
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
// file it names. Throws FileError.
void replaceFileContent(std::string_view path, std::string_view bytes);
