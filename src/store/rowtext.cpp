#include "store/rowtext.h"

#include "store/liststore.h"
#include "store/shortcopy_p.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstring>
#include <vector>

namespace {

// Whether any of the word's eight bytes is c: the classic test for a zero
// byte, exact as a yes or no, on the word with c's bits taken out.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr bool hasByte(std::uint64_t word, unsigned char c)
{
    const std::uint64_t x = word ^ (kOnes * c);
    return ((x - kOnes) & ~x & (kOnes << 7)) != 0;
}

// Whether any byte is below c (c at most 128): the same test, on the word
// itself.
constexpr bool hasLess(std::uint64_t word, unsigned char c)
{
    return ((word - kOnes * c) & ~word & (kOnes << 7)) != 0;
}

template <typename T>
std::uint64_t load(const char *p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// A cell goes in quotes when it holds the format's separator, a quote, CR or
// LF. Cells are looked at eight bytes at a time; the last bytes of a cell
// are looked at in a word of their own, read overlapping what was seen
// already (a byte seen twice changes nothing), so that nothing past the cell
// is read and no byte goes through memory on its way into the word.
bool needsQuotes(std::string_view cell, RowTextFormat format)
{
    const unsigned char separator = format == RowTextFormat::Csv ? ',' : '\t';
    // LF, CR and (as the tabbed text's separator) tab are the only bytes
    // below 14 that matter: a word with a byte below 14 is looked at exactly.
    const auto hasAny = [separator](std::uint64_t word) {
        if (hasByte(word, '"') || (separator != '\t' && hasByte(word, separator)))
            return true;
        return hasLess(word, 14) &&
               (hasByte(word, '\n') || hasByte(word, '\r') || (separator == '\t' && hasByte(word, '\t')));
    };
    const char *p = cell.data();
    const std::size_t n = cell.size();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 <= n; i += 8)
            if (hasAny(load<std::uint64_t>(p + i)))
                return true;
        return n % 8 != 0 && hasAny(load<std::uint64_t>(p + n - 8));
    }
    // Fewer than eight bytes: two halves that overlap; a word's empty bytes
    // are zeros, which match none of the four.
    std::uint64_t word = 0;
    if (n >= 4)
        word = load<std::uint32_t>(p) | load<std::uint32_t>(p + n - 4) << 32;
    else if (n >= 2)
        word = load<std::uint16_t>(p) | load<std::uint16_t>(p + n - 2) << 16;
    else if (n == 1)
        word = static_cast<unsigned char>(p[0]);
    return hasAny(word);
}

std::vector<std::string_view> headerCells(const ListStore &store)
{
    std::vector<std::string_view> cells(static_cast<std::size_t>(store.columnCount()));
    for (int c = 0; c < store.columnCount(); ++c)
        cells[static_cast<std::size_t>(c)] = store.column(c).text;
    return cells;
}

} // namespace

void appendField(std::string &out, std::string_view cell, RowTextFormat format)
{
    if (!needsQuotes(cell, format)) {
        out.append(cell);
        return;
    }
    out.push_back('"');
    for (std::size_t start = 0;;) {
        const std::size_t quote = cell.find('"', start);
        if (quote == std::string_view::npos) {
            out.append(cell.substr(start));
            break;
        }
        out.append(cell.substr(start, quote + 1 - start));
        out.push_back('"');
        start = quote + 1;
    }
    out.push_back('"');
}

void appendRecord(std::string &out, std::span<const std::string_view> cells, RowTextFormat format)
{
    const bool isCsv = format == RowTextFormat::Csv;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out.push_back(isCsv ? ',' : '\t');
        appendField(out, cells[i], format);
    }
    out.append(isCsv ? "\r\n" : "\n");
}

namespace {

// A piece of text written through a pointer: room for a whole row is made
// before it, so that each cell goes in without a look at the room left.
class Piece {
public:
    explicit Piece(std::size_t capacity) : m_bytes(new char[capacity]), m_capacity(capacity) {}
    std::string_view text() const { return {m_bytes.get(), m_size}; }
    std::size_t size() const { return m_size; }
    void clear() { m_size = 0; }
    char *room(std::size_t bytes) // at least that much at the end
    {
        if (m_capacity - m_size < bytes) {
            const std::size_t capacity = std::max(m_capacity * 2, m_size + bytes);
            std::unique_ptr<char[]> bigger(new char[capacity]);
            std::memcpy(bigger.get(), m_bytes.get(), m_size);
            m_bytes = std::move(bigger);
            m_capacity = capacity;
        }
        return m_bytes.get() + m_size;
    }
    void grow(const char *end) { m_size = static_cast<std::size_t>(end - m_bytes.get()); }
    void append(std::string_view text)
    {
        std::memcpy(room(text.size()), text.data(), text.size());
        m_size += text.size();
    }

private:
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_capacity;
    std::size_t m_size = 0;
};

// A cell's bytes, in quotes with its quotes doubled where it needs them;
// room for twice its bytes and two is there.
char *putField(char *out, std::string_view cell, RowTextFormat format)
{
    if (!needsQuotes(cell, format)) {
        copyShort(out, cell.data(), cell.size());
        return out + cell.size();
    }
    *out++ = '"';
    for (char c : cell) {
        *out++ = c;
        if (c == '"')
            *out++ = '"';
    }
    *out++ = '"';
    return out;
}

} // namespace

bool writeRows(const ListStore &store, RowTextFormat format, const std::function<bool(std::string_view)> &write,
               std::size_t pieceBytes)
{
    Piece piece(pieceBytes + pieceBytes / 8);
    {
        std::string header;
        appendRecord(header, headerCells(store), format);
        piece.append(header);
    }
    bool isWritten = true;
    const char separator = format == RowTextFormat::Csv ? ',' : '\t';
    const bool isCsv = format == RowTextFormat::Csv;
    const std::size_t columns = static_cast<std::size_t>(store.columnCount());
    // The values as the list keeps them: a number's text, which never needs
    // quotes, is made straight into the piece.
    const auto take = [&](std::span<const CellValue> values) {
        const std::size_t cells = std::min(columns, values.size());
        std::size_t most = columns + 2;
        for (std::size_t i = 0; i < cells; ++i)
            most += values[i].kind == CellValue::Kind::Text ? 2 * values[i].text.size() + 2 : kNumberTextMax;
        char *out = piece.room(most);
        for (std::size_t i = 0; i < columns; ++i) {
            if (i > 0)
                *out++ = separator;
            if (i >= cells)
                continue;
            const CellValue &value = values[i];
            switch (value.kind) {
            case CellValue::Kind::Text:
                out = putField(out, value.text, format);
                break;
            case CellValue::Kind::Integer:
                out += formatInteger(value.integer, out);
                break;
            case CellValue::Kind::Real:
                out += formatReal(value.real, out);
                break;
            }
        }
        if (isCsv)
            *out++ = '\r';
        *out++ = '\n';
        piece.grow(out);
        if (piece.size() >= pieceBytes) {
            isWritten = write(piece.text());
            piece.clear();
        }
        return isWritten;
    };
    if (store.shown().isPlain()) {
        store.forEachRowValues(take);
    } else {
        // Sorted or filtered: the rows shown, in the order shown, each found
        // by itself.
        std::vector<CellValue> values;
        const int shown = store.shownCount();
        for (int place = 0; place < shown && isWritten; ++place) {
            store.rowValues(store.shownRow(place), values);
            take(values);
        }
    }
    return isWritten && (piece.size() == 0 || write(piece.text()));
}
