#include "platform/rowtext.h"

#include "platform/liststore.h"

#include <cstdint>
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
    const auto hasAny = [separator](std::uint64_t word) {
        return hasByte(word, '"') || hasByte(word, '\n') || hasByte(word, '\r') || hasByte(word, separator);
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

bool writeRows(const ListStore &store, RowTextFormat format, const std::function<bool(std::string_view)> &write,
               std::size_t pieceBytes)
{
    std::string piece;
    piece.reserve(pieceBytes + pieceBytes / 8);
    appendRecord(piece, headerCells(store), format);
    bool isWritten = true;
    const bool isCsv = format == RowTextFormat::Csv;
    const std::size_t columns = static_cast<std::size_t>(store.columnCount());
    // The values as the list keeps them: a number's text, which never needs
    // quotes, is made straight into the piece.
    store.forEachRowValues([&](std::span<const CellValue> values) {
        for (std::size_t i = 0; i < columns; ++i) {
            if (i > 0)
                piece.push_back(isCsv ? ',' : '\t');
            if (i >= values.size())
                continue;
            const CellValue &value = values[i];
            if (value.kind == CellValue::Kind::Text) {
                appendField(piece, value.text, format);
            } else {
                char buf[kNumberTextMax];
                piece.append(cellText(value, buf));
            }
        }
        piece.append(isCsv ? "\r\n" : "\n");
        if (piece.size() >= pieceBytes) {
            isWritten = write(piece);
            piece.clear();
        }
        return isWritten;
    });
    return isWritten && (piece.empty() || write(piece));
}
