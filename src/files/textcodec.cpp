#include "files/textcodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

std::string asciiLower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trimControl(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return std::string(text.substr(begin, end - begin));
}

namespace {

// The length of the valid UTF-8 sequence that starts at bytes[i], or 0 when
// none does there, with its character in cp. ASCII is a sequence of one.
std::size_t utf8SequenceAt(std::string_view bytes, std::size_t i, std::uint32_t &cp)
{
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > bytes.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(bytes[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

std::size_t utf8SequenceAt(std::string_view bytes, std::size_t i)
{
    std::uint32_t cp;
    return utf8SequenceAt(bytes, i, cp);
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8SequenceAt(bytes, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

namespace {

// Windows-1252 bytes 0x80..0x9F; the five it leaves undefined map to the
// C1 control of the same value, as the system's conversion does.
constexpr std::uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void putUtf8(std::string &out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::uint32_t windows1252(char ch)
{
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
}

void putWindows1252(std::string &out, char ch)
{
    putUtf8(out, windows1252(ch));
}

} // namespace

std::string windows1252ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes)
        putWindows1252(out, ch);
    return out;
}

std::string decodeNarrow(std::string_view bytes)
{
    if (bytes.starts_with(kByteOrderMark))
        bytes.remove_prefix(kByteOrderMark.size());
    if (isValidUtf8(bytes))
        return std::string(bytes);
    // A script that is UTF-8 but for a few bytes (a line pasted from a
    // legacy editor) keeps its UTF-8: "café" stays "café" beside the stray
    // byte, and the next "Save" does not write the damage into the whole
    // file. Only the bytes that start no valid sequence are Windows-1252.
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8SequenceAt(bytes, i);
        if (len == 0) {
            putWindows1252(out, bytes[i]);
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

// Each part lies in pages of its own, taken from the system and given back
// whole: the parts of a large text are made one after another and freed one
// after another while Qt's copy of the text grows, and memory from the heap
// would stay with the process until all of it is free.
struct BoxText::Part {
    char16_t *data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

namespace {

constexpr std::size_t kPartUnits = std::size_t(2) << 20; // 4 MiB of UTF-16 each

void releasePages(char16_t *data, std::size_t capacity)
{
    if (data)
        ::munmap(data, capacity * sizeof(char16_t));
}

std::size_t utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

void putUtf8Full(std::string &out, char32_t cp)
{
    if (cp < 0x10000) {
        putUtf8(out, cp);
        return;
    }
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

} // namespace

BoxText::BoxText() = default;

BoxText::~BoxText()
{
    for (std::size_t i = 0; i < m_count; ++i)
        releasePages(m_parts[i].data, m_parts[i].capacity);
    delete[] m_parts;
}

BoxText::BoxText(BoxText &&other) noexcept
    : m_parts(std::exchange(other.m_parts, nullptr)), m_count(std::exchange(other.m_count, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)), m_run(std::exchange(other.m_run, 0)),
      m_longestLine(std::exchange(other.m_longestLine, 0))
{
}

BoxText &BoxText::operator=(BoxText &&other) noexcept
{
    if (this != &other) {
        BoxText gone(std::move(*this));
        m_parts = std::exchange(other.m_parts, nullptr);
        m_count = std::exchange(other.m_count, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_run = std::exchange(other.m_run, 0);
        m_longestLine = std::exchange(other.m_longestLine, 0);
    }
    return *this;
}

// The last part, with room for units more; a new one when it has none, so
// that no character is cut between two parts.
BoxText::Part *BoxText::tail(std::size_t units)
{
    if (m_count > 0 && m_parts[m_count - 1].capacity - m_parts[m_count - 1].size >= units)
        return &m_parts[m_count - 1];
    if (m_count == m_capacity) {
        const std::size_t capacity = std::max<std::size_t>(16, m_capacity * 2);
        auto *parts = new Part[capacity];
        std::copy(m_parts, m_parts + m_count, parts);
        delete[] m_parts;
        m_parts = parts;
        m_capacity = capacity;
    }
    void *pages = ::mmap(nullptr, kPartUnits * sizeof(char16_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    m_parts[m_count] = Part{static_cast<char16_t *>(pages), 0, kPartUnits};
    return &m_parts[m_count++];
}

void BoxText::append(char32_t cp)
{
    if (cp == U'\n') {
        m_run = 0;
    } else {
        m_run += utf8Length(cp);
        m_longestLine = std::max(m_longestLine, m_run);
    }
    if (cp < 0x10000) {
        Part *p = tail(1);
        p->data[p->size++] = static_cast<char16_t>(cp);
    } else {
        Part *p = tail(2);
        p->data[p->size++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        p->data[p->size++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
}

std::size_t BoxText::partCount() const { return m_count; }

std::u16string_view BoxText::part(std::size_t i) const { return {m_parts[i].data, m_parts[i].size}; }

std::span<char16_t> BoxText::editablePart(std::size_t i) { return {m_parts[i].data, m_parts[i].size}; }

void BoxText::releasePart(std::size_t i)
{
    releasePages(m_parts[i].data, m_parts[i].capacity);
    m_parts[i] = Part{};
}

std::size_t BoxText::size() const
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < m_count; ++i)
        units += m_parts[i].size;
    return units;
}

std::string BoxText::toCrLfUtf8() const
{
    std::string out;
    out.reserve(size());
    for (std::size_t i = 0; i < m_count; ++i) {
        const std::u16string_view units = part(i);
        for (std::size_t k = 0; k < units.size(); ++k) {
            char32_t cp = units[k];
            if (cp >= 0xD800 && cp < 0xDC00 && k + 1 < units.size())
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++k] - 0xDC00);
            if (cp == U'\n')
                out.push_back('\r');
            putUtf8Full(out, cp);
        }
    }
    return out;
}

bool ScriptDecoder::feed(std::string_view bytes)
{
    if (m_isEnded)
        return false;
    const auto sub = bytes.find('\x1A');
    if (sub != std::string_view::npos) {
        bytes = bytes.substr(0, sub);
        m_isEnded = true;
    }
    if (m_carry.empty()) {
        decode(bytes, m_isEnded);
    } else {
        std::string joined = std::move(m_carry);
        m_carry.clear();
        joined.append(bytes);
        decode(joined, m_isEnded);
    }
    return !m_isEnded;
}

BoxText ScriptDecoder::finish()
{
    if (!m_isEnded) {
        m_isEnded = true;
        std::string rest = std::move(m_carry);
        m_carry.clear();
        decode(rest, true);
    }
    return std::move(m_text);
}

// Bytes up to four from the end of a part that is not the last wait for the
// next one: no UTF-8 sequence is longer, so whatever starts before them is
// read as the whole file would read it.
void ScriptDecoder::decode(std::string_view bytes, bool isLast)
{
    std::size_t i = 0;
    if (!m_isMarkBehind) {
        if (!isLast && bytes.size() < kByteOrderMark.size()) {
            m_carry.assign(bytes);
            return;
        }
        m_isMarkBehind = true;
        if (bytes.starts_with(kByteOrderMark))
            i = kByteOrderMark.size();
    }
    const std::size_t end = isLast ? bytes.size() : (bytes.size() >= 3 ? bytes.size() - 3 : 0);
    while (i < end) {
        const char c = bytes[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            put(static_cast<unsigned char>(c));
            ++i;
            continue;
        }
        std::uint32_t cp;
        const std::size_t len = utf8SequenceAt(bytes, i, cp);
        if (len == 0) {
            put(windows1252(c));
            ++i;
        } else {
            put(cp);
            i += len;
        }
    }
    if (!isLast)
        m_carry.assign(bytes.substr(std::min(i, bytes.size())));
}

void ScriptDecoder::put(char32_t cp)
{
    if (m_isAfterCr) {
        m_isAfterCr = false;
        if (cp == U'\n')
            return;
    }
    if (cp == U'\r' || cp == U'\n' || cp == 0x2028 || cp == 0x2029) {
        if (m_isBreakOwed)
            m_text.append(U'\n');
        m_isBreakOwed = true;
        m_isAfterCr = cp == U'\r';
        return;
    }
    if (m_isBreakOwed) {
        m_text.append(U'\n');
        m_isBreakOwed = false;
    }
    m_text.append(cp);
}
