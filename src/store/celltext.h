// A cell's value as SQLite gives it, and the value-to-text rule that makes
// the text shown for it:
//   NULL     empty text
//   integer  decimal digits, "-" before a negative number
//   real     general format, at most 15 significant digits, no trailing zeros
//   text     as stored
//   blob     its bytes, all of them
// A NULL, a text and a blob are all bytes to the rule; what SQLite called
// them is kept beside, as a sort by the column orders them apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

inline constexpr std::size_t kNumberTextMax = 32;  // room for any integer or real text
inline constexpr std::size_t kNumberTextMost = 24; // no integer's or real's text is longer ("-2.2250738585072e-308")

// Write into buf (kNumberTextMax bytes) and give the length. No heap allocation.
std::size_t formatInteger(std::int64_t value, char *buf);
std::size_t formatReal(double value, char *buf);

struct CellValue {
    enum class Kind : unsigned char {
        Text,    // text or blob bytes; NULL is an empty text, as its text is empty
        Integer,
        Real,
    };
    // What SQLite called a value of Kind::Text.
    enum class Bytes : unsigned char {
        Text,
        Blob, // one of no bytes is kept as NULL, as the list shows both empty
        Null, // no bytes
    };
    Kind kind = Kind::Text;
    std::int64_t integer = 0; // Integer
    double real = 0;          // Real
    std::string_view text;    // Text: bytes that belong to whoever made the value
    Bytes bytes = Bytes::Text; // Text: what they are

    static CellValue ofText(std::string_view text) { return {Kind::Text, 0, 0, text, Bytes::Text}; }
    static CellValue ofBlob(std::string_view bytes) { return {Kind::Text, 0, 0, bytes, Bytes::Blob}; }
    static CellValue ofNull() { return {Kind::Text, 0, 0, {}, Bytes::Null}; }
    static CellValue ofInteger(std::int64_t value) { return {Kind::Integer, value, 0, {}, Bytes::Text}; }
    static CellValue ofReal(double value) { return {Kind::Real, 0, value, {}, Bytes::Text}; }
};

// The rule: a number's text is written into buf (kNumberTextMax bytes); a
// text is the value's own bytes.
std::string_view cellText(const CellValue &value, char *buf);

// A cell's text as a store hands it out: a number's text is made into the
// object itself, a text points at the store's bytes (valid until the store
// changes). Read it while the object lives: a view of a temporary's text
// would outlive its number, so no view is taken from a temporary.
class CellText {
public:
    CellText() = default;
    explicit CellText(const CellValue &value);
    CellText(const CellText &other) { *this = other; }
    CellText &operator=(const CellText &other)
    {
        m_size = other.m_size;
        if (other.m_data) {
            m_data = other.m_data;
        } else {
            m_data = nullptr;
            for (std::size_t i = 0; i < m_size; ++i)
                m_buf[i] = other.m_buf[i];
        }
        return *this;
    }

    std::string_view view() const & { return {m_data ? m_data : m_buf, m_size}; }
    std::string_view view() const && = delete;
    operator std::string_view() const & { return view(); }
    operator std::string_view() const && = delete;
    std::string str() const { return std::string(view()); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    friend bool operator==(const CellText &a, std::string_view b) { return a.view() == b; }
    friend std::ostream &operator<<(std::ostream &out, const CellText &text);

private:
    const char *m_data = nullptr; // a text's bytes; none for a number, whose text is in m_buf
    std::size_t m_size = 0;
    char m_buf[kNumberTextMax];
};
