// RowSink: where a query result's records go, one row of cell values each.
// The data layer reads a whole result into one; a list view's store is one.
#pragma once

#include "store/celltext.h"

#include <memory>
#include <span>
#include <vector>

class RowSink {
public:
    virtual ~RowSink() = default;
    // Stores one record's values in one piece and gives its row index. A
    // value's text may point into SQLite's own memory: it is copied here.
    virtual int addRow(std::span<const CellValue> cells) = 0;
    // A stored cell's text by the value-to-text rule.
    virtual CellText cell(int row, int column) const = 0;
    // Sinks of the same kind for rows read apart, each part by a thread of
    // its own, then put after this sink's rows in order by appendPart; none
    // when the sink takes no parts.
    virtual std::vector<std::unique_ptr<RowSink>> newParts(std::size_t) { return {}; }
    // A part's last row is in: the memory past it can go back at once, on
    // the part's own thread, while the other parts still fill.
    virtual void endPart() {}
    virtual void appendPart(RowSink &) {}
};
