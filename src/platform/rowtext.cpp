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
    const int columns = store.columnCount();
    std::vector<std::string_view> cells(static_cast<std::size_t>(columns));
    std::string piece;
    piece.reserve(pieceBytes + pieceBytes / 8);
    for (int c = 0; c < columns; ++c)
        cells[static_cast<std::size_t>(c)] = store.column(c).text;
    appendRecord(piece, cells, format);
    const int rows = store.rowCount();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            cells[static_cast<std::size_t>(c)] = store.cell(r, c);
        appendRecord(piece, cells, format);
        if (piece.size() >= pieceBytes) {
            if (!write(piece))
                return false;
            piece.clear();
        }
    }
    return piece.empty() || write(piece);
}
