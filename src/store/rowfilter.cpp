// Whether a cell holds the typed text, letters in either case.
// Most cells are short ASCII texts and numbers: a number is skipped unless
// the typed text could be part of a number's text, and an ASCII text is
// searched where it lies, its letters compared with their case bit set,
// without making a string. Only a cell whose text could fold into what it
// does not look like byte for byte (non-ASCII letters) is folded, a piece
// at a time, and searched in the folded copy.
#include "store/rowfilter.h"
#include "store/rowfilter_p.h"

#include "store/liststore.h"
#include "store/liststore_coding_p.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct Folding {
    char32_t codePoint;
    unsigned char size;
    char bytes[7];
};

constexpr Folding kFoldings[] = {
#include "store/casefold_table.inc"
};
constexpr std::size_t kFoldingCount = sizeof kFoldings / sizeof kFoldings[0];

// Code points below U+0800 (Latin, Greek, Cyrillic, Armenian, Hebrew...)
// find their folding at once: its index plus one, 0 for none.
constexpr char32_t kDirectEnd = 0x800;
struct DirectTable {
    std::uint16_t at[kDirectEnd];
};

constexpr DirectTable makeDirectTable()
{
    DirectTable t{};
    for (std::size_t i = 0; i < kFoldingCount && kFoldings[i].codePoint < kDirectEnd; ++i)
        t.at[kFoldings[i].codePoint] = static_cast<std::uint16_t>(i + 1);
    return t;
}

constexpr DirectTable kDirect = makeDirectTable();

const Folding *foldingOf(char32_t cp)
{
    if (cp < kDirectEnd)
        return kDirect.at[cp] ? &kFoldings[kDirect.at[cp] - 1] : nullptr;
    const auto *end = kFoldings + kFoldingCount;
    const auto *at = std::lower_bound(kFoldings, end, cp, [](const Folding &f, char32_t c) { return f.codePoint < c; });
    return at != end && at->codePoint == cp ? at : nullptr;
}

// The length of a valid UTF-8 sequence at p (at most `left` bytes), with
// its code point; 0 when the bytes there are no valid sequence (an
// overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t decode(const unsigned char *p, std::size_t left, char32_t &cp)
{
    const unsigned char b = p[0];
    auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF) {
        if (!cont(1))
            return 0;
        cp = char32_t(b & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        cp = char32_t(b & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        cp = char32_t(b & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
        return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Eight ASCII bytes with their capitals made small: a byte from 'A' to 'Z'
// gets its case bit. No byte carries into the next, all being below 0x80.
inline std::uint64_t lowerAscii8(std::uint64_t w)
{
    const std::uint64_t fromA = w + 0x3F3F3F3F3F3F3F3FULL; // high bit: byte >= 'A'
    const std::uint64_t pastZ = w + 0x2525252525252525ULL; // high bit: byte > 'Z'
    return w | ((fromA & ~pastZ & kHighBits) >> 2);
}

// Folds from p, whole characters, until out has grown by at least `room`
// bytes or the text ends; gives where it stopped.
const unsigned char *foldSome(const unsigned char *p, const unsigned char *end, std::string &out, std::size_t room)
{
    const std::size_t target = out.size() + room;
    while (p < end && out.size() < target) {
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            if ((w & kHighBits) == 0) {
                w = lowerAscii8(w);
                out.append(reinterpret_cast<const char *>(&w), sizeof w);
                p += 8;
                continue;
            }
        }
        const unsigned char b = *p;
        if (b < 0x80) {
            out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b | 0x20 : b));
            ++p;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = decode(p, static_cast<std::size_t>(end - p), cp);
        if (n == 0) { // not UTF-8: the byte as it is
            out.push_back(static_cast<char>(b));
            ++p;
            continue;
        }
        if (const Folding *f = foldingOf(cp))
            out.append(f->bytes, f->size);
        else
            out.append(reinterpret_cast<const char *>(p), n);
        p += n;
    }
    return p;
}

inline std::uint64_t load8(const char *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline std::uint32_t load4(const char *p)
{
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// A short text is read in two loads that may overlap, staying inside it.
bool isAscii(const char *text, std::size_t size)
{
    if (size >= 8 && size <= 16)
        return ((load8(text) | load8(text + size - 8)) & kHighBits) == 0;
    if (size >= 4 && size < 8)
        return ((load4(text) | load4(text + size - 4)) & 0x80808080u) == 0;
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8)
        any |= load8(text + i);
    for (; i < size; ++i)
        any |= static_cast<unsigned char>(text[i]);
    return (any & kHighBits) == 0;
}

// A byte's 0x80 for each byte of w that is zero, and no other bit.
inline std::uint64_t zeroBytes(std::uint64_t w)
{
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((w & kLow7) + kLow7) | w | kLow7);
}

// The characters outside ASCII whose folding holds ASCII letters (ß, ſ,
// the Kelvin sign, the ligatures ﬀ to ﬆ, ...), by the first two bytes of
// their UTF-8: a bit per second byte (0x80 to 0xBF) under each first byte.
struct AsciiFolders {
    std::uint64_t second[256];
};

AsciiFolders makeAsciiFolders()
{
    AsciiFolders t{};
    for (const Folding &f : kFoldings) {
        if (f.codePoint < 0x80)
            continue;
        bool hasAscii = false;
        for (std::size_t i = 0; i < f.size; ++i)
            hasAscii = hasAscii || static_cast<unsigned char>(f.bytes[i]) < 0x80;
        if (!hasAscii)
            continue;
        const char32_t cp = f.codePoint;
        unsigned lead, next;
        if (cp < 0x800) {
            lead = 0xC0 | (cp >> 6);
            next = 0x80 | (cp & 0x3F);
        } else if (cp < 0x10000) {
            lead = 0xE0 | (cp >> 12);
            next = 0x80 | ((cp >> 6) & 0x3F);
        } else {
            lead = 0xF0 | (cp >> 18);
            next = 0x80 | ((cp >> 12) & 0x3F);
        }
        t.second[lead] |= std::uint64_t(1) << (next - 0x80);
    }
    return t;
}

const AsciiFolders kAsciiFolders = makeAsciiFolders();

// The text holds a character that folds to ASCII letters.
bool hasAsciiFolder(const char *text, std::size_t size)
{
    if (isAscii(text, size))
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t i = 0; i + 1 < size; ++i) {
        const std::uint64_t bits = kAsciiFolders.second[p[i]];
        if (bits && p[i + 1] >= 0x80 && p[i + 1] < 0xC0 && (bits >> (p[i + 1] - 0x80) & 1))
            return true;
    }
    return false;
}

// Could the folded text be part of an integer's text (digits and a minus)?
bool mayBeInInteger(std::string_view needle) { return needle.find_first_not_of("0123456789-") == std::string_view::npos; }

// Or of a real's? It has a point or an exponent too ("e+20", "e-05"), or is
// "inf", "-inf", "nan" or "-nan".
bool mayBeInReal(std::string_view needle)
{
    if (needle.find_first_not_of("0123456789.+-e") == std::string_view::npos)
        return true;
    for (std::string_view word : {"-inf", "-nan"})
        if (word.find(needle) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

void foldCase(std::string_view text, std::string &out)
{
    out.clear();
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    foldSome(p, p + text.size(), out, SIZE_MAX / 2);
}

RowFilter::RowFilter(std::string_view typed)
{
    foldCase(typed, m_needle);
    m_isAscii = isAscii(m_needle.data(), m_needle.size());
    m_caseBit.resize(m_needle.size());
    for (std::size_t i = 0; i < m_needle.size(); ++i) {
        const char c = m_needle[i];
        m_caseBit[i] = c >= 'a' && c <= 'z' ? 0x20 : 0;
    }
    m_mayBeInteger = m_isAscii && mayBeInInteger(m_needle);
    m_mayBeReal = m_isAscii && mayBeInReal(m_needle);
}

// The ASCII needle in text whose capitals count as small letters; its other
// bytes never equal a needle's byte, even with the case bit set.
bool RowFilter::findAscii(const char *text, std::size_t size) const
{
    const std::size_t m = m_needle.size();
    if (size < m)
        return false;
    const auto *h = reinterpret_cast<const unsigned char *>(text);
    const auto *n = reinterpret_cast<const unsigned char *>(m_needle.data());
    const unsigned char *bit = m_caseBit.data();
    const std::size_t last = size - m; // the last place a match may start
    const auto matchesAt = [&](std::size_t i) {
        std::size_t j = 1;
        while (j < m && (h[i + j] | bit[j]) == n[j])
            ++j;
        return j == m;
    };
    if (size < 8) {
        for (std::size_t i = 0; i <= last; ++i)
            if ((h[i] | bit[0]) == n[0] && matchesAt(i))
                return true;
        return false;
    }
    // Eight places at a time: the bytes equal to the needle's first (its
    // case bit set) found in one word, each then compared with the rest. The
    // last word is the text's last eight bytes, which may overlap the one
    // before.
    const std::uint64_t caseBits = std::uint64_t(bit[0]) * 0x0101010101010101ULL;
    const std::uint64_t firsts = std::uint64_t(n[0]) * 0x0101010101010101ULL;
    for (std::size_t start = 0; start <= last;) {
        const std::size_t base = start + 8 <= size ? start : size - 8;
        for (std::uint64_t hits = zeroBytes((load8(text + base) | caseBits) ^ firsts); hits != 0; hits &= hits - 1) {
            const std::size_t i = base + static_cast<std::size_t>(__builtin_ctzll(hits)) / 8;
            if (i >= start && i <= last && matchesAt(i))
                return true;
        }
        start = base + 8;
    }
    return false;
}

// The needle in the folded text, folded a piece at a time so that a long
// cell needs no copy of its whole; each piece keeps the end of the one
// before, where a match may begin.
bool RowFilter::findFolded(const char *text, std::size_t size) const
{
    thread_local std::string folded;
    const std::size_t m = m_needle.size();
    const std::size_t piece = std::max<std::size_t>(std::size_t(64) << 10, m);
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *end = p + size;
    folded.clear();
    for (;;) {
        p = foldSome(p, end, folded, piece);
        if (folded.size() >= m && memmem(folded.data(), folded.size(), m_needle.data(), m))
            return true;
        if (p == end)
            return false;
        folded.erase(0, folded.size() - std::min(folded.size(), m - 1));
    }
}

// The longest folding is three times the bytes it comes from (a Greek
// letter of two bytes with two accents); a text shorter than a third of
// the needle cannot hold it.
bool RowFilter::matchesText(std::string_view text) const
{
    if (m_needle.empty())
        return true;
    const std::size_t m = m_needle.size();
    if (text.size() * 3 < m)
        return false;
    // A long text is folded in pieces: its search takes a time bound by its
    // size, whatever its bytes, where the plain one could take its size times
    // the needle's.
    constexpr std::size_t kShort = 64;
    if (!m_isAscii) // a text of ASCII alone folds to ASCII, which lacks the needle's other bytes
        return !isAscii(text.data(), text.size()) && findFolded(text.data(), text.size());
    if (text.size() > kShort)
        return findFolded(text.data(), text.size());
    return findAscii(text.data(), text.size()) ||
           (text.size() * 3 >= m && hasAsciiFolder(text.data(), text.size()) && findFolded(text.data(), text.size()));
}

bool RowFilter::matchesValue(const CellValue &value) const
{
    if (value.kind == CellValue::Kind::Text)
        return matchesText(value.text);
    if (!(value.kind == CellValue::Kind::Integer ? m_mayBeInteger : m_mayBeReal))
        return false;
    // The text in a buffer of zeros, which no needle that may be in a number
    // holds: words read past the text's end stay inside the buffer and find
    // nothing there.
    char buf[kNumberTextMax + 8] = {};
    const std::size_t size = cellText(value, buf).size();
    const std::size_t m = m_needle.size();
    if (size < m)
        return false;
    const char *n = m_needle.data();
    const std::size_t last = size - m;
    // The places where the needle's first two bytes are, eight at a time (a
    // number's text is ASCII and small already).
    const std::uint64_t firsts = std::uint64_t(static_cast<unsigned char>(n[0])) * 0x0101010101010101ULL;
    const std::uint64_t seconds =
        m > 1 ? std::uint64_t(static_cast<unsigned char>(n[1])) * 0x0101010101010101ULL : 0;
    for (std::size_t base = 0; base <= last; base += 8) {
        std::uint64_t hits = zeroBytes(load8(buf + base) ^ firsts);
        if (m > 1)
            hits &= zeroBytes(load8(buf + base + 1) ^ seconds);
        for (; hits != 0; hits &= hits - 1) {
            const std::size_t i = base + static_cast<std::size_t>(__builtin_ctzll(hits)) / 8;
            if (i <= last && std::memcmp(buf + i, n, m) == 0)
                return true;
        }
    }
    return false;
}

// A number's value is made only when the typed text could be part of its
// text; a text is searched where it lies.
bool RowFilter::matchesPacked(const ListStore::PackedRow &row, std::size_t columns) const
{
    if (m_needle.empty())
        return true;
    const std::size_t cells = std::min(row.cells, columns);
    const char *p = row.bytes;
    std::uint64_t kinds = row.kinds, lengths = row.lengths;
    for (std::size_t c = 0; c < cells; ++c) {
        const std::size_t size = lengths & 0x0F;
        const auto kind = static_cast<unsigned>(kinds & 3);
        if (kind == liststore_detail::kText) {
            if (matchesText({p, size}))
                return true;
        } else if (kind == liststore_detail::kInteger ? m_mayBeInteger : m_mayBeReal) {
            if (matchesValue(liststore_detail::valueAt(kind, p, size)))
                return true;
        }
        p += size;
        lengths >>= 4;
        kinds >>= 2;
    }
    return false;
}

bool RowFilter::matchesCells(std::span<const CellValue> cells) const
{
    if (m_needle.empty())
        return true;
    for (const CellValue &value : cells)
        if (matchesValue(value))
            return true;
    return false;
}

bool RowFilter::matchesRow(const ListStore &store, int row) const
{
    if (m_needle.empty())
        return true;
    thread_local std::vector<CellValue> cells;
    store.rowValues(row, cells);
    return matchesCells(rowfilter_detail::shown(cells, static_cast<std::size_t>(store.columnCount())));
}
