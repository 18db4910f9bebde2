// The store's cells as they lie in a row: where a row's cells begin, with
// or without its count, and where its bytes end.
#include "platform/liststore.h"
#include "platform/liststore_coding_p.h"

using namespace liststore_detail;

ListStore::RowView ListStore::readRow(const char *p)
{
    RowView r;
    std::size_t head = 0;
    p = getVarint(p, head);
    r.cells = head >> 1;
    r.isPacked = (head & 1) != 0;
    if (r.isPacked) {
        r.lengths = p;
        r.body = p + (r.cells + 1) / 2;
    } else {
        r.body = p;
    }
    return r;
}

// A packed row written without its count, which its chunk keeps.
ListStore::RowView ListStore::bareRow(const char *p, std::size_t cells)
{
    RowView r;
    r.cells = cells;
    r.isPacked = true;
    r.lengths = p;
    r.body = p + (cells + 1) / 2;
    return r;
}

// Where the bytes of a row end.
const char *ListStore::rowEnd(const RowView &r)
{
    if (r.isPacked) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < (r.cells + 1) / 2; ++i) {
            const auto byte = static_cast<unsigned char>(r.lengths[i]);
            total += (byte & 0x0F) + (byte >> 4);
        }
        return r.body + total;
    }
    const char *q = r.body;
    for (std::size_t c = 0; c < r.cells; ++c) {
        std::size_t len;
        q = getVarint(q, len);
        q += len;
    }
    return q;
}

const char *ListStore::readCells(const RowView &r, std::string_view *out)
{
    const char *p = r.body;
    for (std::size_t c = 0; c < r.cells; ++c) {
        std::size_t len;
        if (r.isPacked)
            len = packedLength(r.lengths, c);
        else
            p = getVarint(p, len);
        out[c] = std::string_view(p, len);
        p += len;
    }
    return p;
}
