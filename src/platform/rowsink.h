// RowSink: where a query result's records go, one row of cell texts each.
// The data layer reads a whole result into one; a list view's store is one.
#pragma once

#include <span>
#include <string_view>

class RowSink {
public:
    virtual ~RowSink() = default;
    // Stores one record's cell texts in one piece and gives its row index.
    // The texts may point into SQLite's own memory: they are copied here.
    virtual int addRow(std::span<const std::string_view> cells) = 0;
    // A stored cell's bytes, valid until the next change of the sink.
    virtual std::string_view cell(int row, int column) const = 0;
};
