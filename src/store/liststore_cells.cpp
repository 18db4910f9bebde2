// The store's cells as they lie in a row: where a row's cells begin, with
// or without its count and kinds, a cell's value, and where a row's bytes end.
#include "store/liststore.h"
#include "store/liststore_coding_p.h"
#include "store/liststore_walk_p.h"

#include <cstdint>
#include <cstring>

using namespace liststore_detail;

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

CellValue ListStore::cellOf(const RowView &r, std::size_t wanted)
{
    const unsigned kind = kindOf(r.kinds, wanted);
    if (r.isPacked) {
        std::size_t offset = 0;
        for (std::size_t c = 0; c < wanted; ++c)
            offset += packedLength(r.lengths, c);
        return valueAt(kind, r.body + offset, packedLength(r.lengths, wanted));
    }
    const char *p = r.body;
    std::size_t len = 0;
    for (std::size_t c = 0;; ++c) {
        p = getVarint(p, len);
        if (c == wanted)
            return valueAt(kind, p, len);
        p += len;
    }
}
