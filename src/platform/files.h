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
// Replaces the file's content: writes a temporary file beside it and moves it
// over the old one only when complete. On failure the old file is untouched
// and the temporary file is gone. Throws FileError.
void replaceFileContent(std::string_view path, std::string_view bytes);
