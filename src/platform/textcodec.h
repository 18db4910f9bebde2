// Text helpers: ASCII case and trimming, and the narrow encoding of script files.
#pragma once

#include <string>
#include <string_view>

// The byte-order mark of UTF-8.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A..Z become a..z; no other byte changes.
std::string asciiLower(std::string_view text);
// Removes every character of code 32 or less from both ends.
std::string trimControl(std::string_view text);

bool isValidUtf8(std::string_view bytes);
// Windows-1252 bytes as UTF-8.
std::string windows1252ToUtf8(std::string_view bytes);
// Bytes of a script file as UTF-8 text (a leading byte-order mark dropped):
// every valid UTF-8 sequence as it is, and each byte that starts none read as
// Windows-1252, so that a wholly legacy file reads as Windows-1252.
std::string decodeNarrow(std::string_view bytes);
