// RowSink: where a query result's records go, one row of cell texts each.
// The data layer reads a whole result into one; a list view's store is one.
#pragma once

#include <memory>
#include <span>
#include <vector>
#include <string_view>

class RowSink {
public:
    virtual ~RowSink() = default;
    // Stores one record's cell texts in one piece and gives its row index.
    // The texts may point into SQLite's own memory: they are copied here.
    virtual int addRow(std::span<const std::string_view> cells) = 0;
    // A stored cell's bytes, valid until the next change of the sink.
    virtual std::string_view cell(int row, int column) const = 0;
    // Sinks of the same kind for rows read apart, each part by a thread of
    // its own, then put after this sink's rows in order by appendPart; none
    // when the sink takes no parts.
    virtual std::vector<std::unique_ptr<RowSink>> newParts(std::size_t) { return {}; }
    virtual void appendPart(RowSink &) {}
};
