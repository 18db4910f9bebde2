// Text helpers: ASCII case and trimming, and the narrow encoding of script files.
#pragma once

#include <cstddef>
#include <string>
#include <span>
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

// A text made ready for an edit box away from the window's thread: UTF-16
// in parts of whole characters, each line break one LF, as the box holds it.
// Each part has memory of its own that goes back to the system as soon as
// the part is released, so that the box's copy can grow while this shrinks.
class BoxText {
public:
    BoxText();
    ~BoxText();
    BoxText(BoxText &&other) noexcept;
    BoxText &operator=(BoxText &&other) noexcept;
    BoxText(const BoxText &) = delete;
    BoxText &operator=(const BoxText &) = delete;

    void append(char32_t cp); // one character; a line break is '\n'
    std::size_t partCount() const;
    std::u16string_view part(std::size_t i) const;
    // The same part to be changed in place, by one who takes the text over.
    std::span<char16_t> editablePart(std::size_t i);
    void releasePart(std::size_t i); // its memory goes; part(i) is empty after
    std::size_t size() const;        // UTF-16 units in all
    // The longest line, counted in UTF-8 bytes as the box's wrap rule counts it.
    std::size_t longestLine() const { return m_longestLine; }
    // The whole text as UTF-8 with CR LF line breaks, as a box gives it back.
    std::string toCrLfUtf8() const;

private:
    struct Part;
    Part *tail(std::size_t units);
    Part *m_parts = nullptr; // m_count of them, in order
    std::size_t m_count = 0;
    std::size_t m_capacity = 0;
    std::size_t m_run = 0; // UTF-8 bytes of the line being written
    std::size_t m_longestLine = 0;
};

// The text of a script file as the SQL box takes it, from the file's bytes
// given in parts of any size: up to the first SUB byte (0x1A), read as
// decodeNarrow reads it, every line break (CR, LF, CR LF, U+2028, U+2029) one
// LF, and one final line break dropped, the one that "Save" adds. The
// result does not depend on where the parts end.
class ScriptDecoder {
public:
    // False once the SUB byte has come: the rest of the file is not wanted.
    bool feed(std::string_view bytes);
    BoxText finish();

private:
    void decode(std::string_view bytes, bool isLast);
    void put(char32_t cp);

    std::string m_carry;           // bytes whose reading depends on the next part: a cut sequence, a mark that may still come
    bool m_isMarkBehind = false;   // the place of a byte-order mark has been read
    bool m_isAfterCr = false;      // an LF right after this belongs to the CR before it
    bool m_isBreakOwed = false;    // a line break not written yet: the final one is dropped
    bool m_isEnded = false;        // the SUB byte has come
    BoxText m_text;
};
