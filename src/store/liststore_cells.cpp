// The store's cells as they lie in a row: where a row's cells begin, with
// or without its count and kinds, a cell's value, and where a row's bytes end.
#include "store/liststore.h"
#include "store/liststore_coding_p.h"

#include <cstdint>
#include <cstring>

using namespace liststore_detail;

ListStore::RowView ListStore::readRow(const char *p)
{
    RowView r;
    std::size_t head = 0;
    p = getVarint(p, head);
    r.cells = head >> 2;
    r.isPacked = (head & 1) != 0;
    if (head & 2) {
        r.kinds = reinterpret_cast<const unsigned char *>(p);
        p += kindBytes(r.cells);
    }
    if (r.isPacked) {
        r.lengths = p;
        r.body = p + (r.cells + 1) / 2;
    } else {
        r.body = p;
    }
    return r;
}

// A packed row written without its count and kinds, which its chunk keeps.
ListStore::RowView ListStore::bareRow(const char *p, const Chunk &chunk)
{
    RowView r;
    r.cells = chunk.bareCells;
    r.isPacked = true;
    r.kinds = chunk.bareKinds ? reinterpret_cast<const unsigned char *>(&chunk.bareKinds) : nullptr;
    r.lengths = p;
    r.body = p + (r.cells + 1) / 2;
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

const char *ListStore::readCells(const RowView &r, CellValue *out)
{
    const char *p = r.body;
    if (r.isPacked && r.cells <= 16) {
        // The lengths and kinds of a short row, each read as one word: the
        // bytes past them are the row's own, or the slack after it.
        std::uint64_t lengths, kinds = 0;
        std::memcpy(&lengths, r.lengths, sizeof lengths);
        if (r.kinds)
            std::memcpy(&kinds, r.kinds, sizeof kinds);
        for (std::size_t c = 0; c < r.cells; ++c) {
            const std::size_t len = lengths & 0x0F;
            out[c] = valueAt(static_cast<unsigned>(kinds & 3), p, len);
            p += len;
            lengths >>= 4;
            kinds >>= 2;
        }
        return p;
    }
    for (std::size_t c = 0; c < r.cells; ++c) {
        std::size_t len;
        if (r.isPacked)
            len = packedLength(r.lengths, c);
        else
            p = getVarint(p, len);
        out[c] = valueAt(kindOf(r.kinds, c), p, len);
        p += len;
    }
    return p;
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
