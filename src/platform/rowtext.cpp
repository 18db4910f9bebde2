#include "platform/rowtext.h"

#include "platform/liststore.h"

#include <vector>

namespace {

bool needsQuotes(std::string_view cell, RowTextFormat format)
{
    const char separator = format == RowTextFormat::Csv ? ',' : '\t';
    for (const char c : cell)
        if (c == separator || c == '"' || c == '\r' || c == '\n')
            return true;
    return false;
}

// The bytes appendField adds for the cell.
std::size_t fieldBytes(std::string_view cell, RowTextFormat format)
{
    if (!needsQuotes(cell, format))
        return cell.size();
    std::size_t quotes = 0;
    for (const char c : cell)
        quotes += c == '"';
    return cell.size() + quotes + 2;
}

std::size_t recordBytes(std::span<const std::string_view> cells, RowTextFormat format)
{
    std::size_t bytes = cells.empty() ? 0 : cells.size() - 1;
    for (const std::string_view cell : cells)
        bytes += fieldBytes(cell, format);
    return bytes + (format == RowTextFormat::Csv ? 2 : 1);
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

std::size_t rowsTextBytes(const ListStore &store, RowTextFormat format)
{
    std::size_t bytes = recordBytes(headerCells(store), format);
    store.forEachRow([&](std::span<const std::string_view> cells) {
        bytes += recordBytes(cells, format);
        return true;
    });
    return bytes;
}

bool writeRows(const ListStore &store, RowTextFormat format, const std::function<bool(std::string_view)> &write,
               std::size_t pieceBytes)
{
    std::string piece;
    piece.reserve(pieceBytes + pieceBytes / 8);
    appendRecord(piece, headerCells(store), format);
    bool isWritten = true;
    store.forEachRow([&](std::span<const std::string_view> cells) {
        appendRecord(piece, cells, format);
        if (piece.size() >= pieceBytes) {
            isWritten = write(piece);
            piece.clear();
        }
        return isWritten;
    });
    return isWritten && (piece.empty() || write(piece));
}
