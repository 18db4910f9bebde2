// ShownRows: which of a list's rows are shown, and in what order. A list
// shows its rows in the order they came in until the user sorts by a column
// or types into the find strip; every reader of a row by its place (painting,
// the selected row, a cell read, Detail, Copy Row, Copy All, Save as CSV)
// goes through here to the store's row.
//
// It costs 4 bytes a row while sorted (the order of every row) and 4 bytes a
// shown row while filtered (the shown rows, in the shown order), nothing
// while neither: a list that is both holds at most 8 bytes a row more than
// its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

enum class SortDirection : unsigned char {
    None,       // the order the rows came in
    Ascending,  // SQLite's ORDER BY c
    Descending, // ORDER BY c DESC; ties keep the order they had
};

class ShownRows {
public:
    // Every one of rows rows, in the order they came in: what a new fill shows.
    // Inline: a fill calls it for each row it adds, and has nothing to hand back.
    void reset(std::size_t rows)
    {
        m_storeRows = rows;
        m_sortColumn = -1;
        m_direction = SortDirection::None;
        if (!isPlain() || m_order.capacity() != 0 || m_filter.capacity() != 0)
            release();
    }

    std::size_t storeRows() const { return m_storeRows; }
    std::size_t count() const { return m_isFiltered ? m_filter.size() : m_storeRows; }
    // The store's row at a place (place < count()).
    std::uint32_t storeRow(std::size_t place) const
    {
        if (m_isFiltered)
            return m_filter[place];
        return m_order.empty() ? static_cast<std::uint32_t>(place) : m_order[place];
    }
    // Where a store row is shown; none when the filter hides it. Walks the
    // shown rows: for a change of order or filter, not for each paint.
    std::optional<std::size_t> placeOf(std::size_t storeRow) const;

    bool isPlain() const { return m_order.empty() && !m_isFiltered; }

    // The order: every store row once. Empty: the order the rows came in.
    bool isSorted() const { return !m_order.empty(); }
    int sortColumn() const { return m_sortColumn; } // -1 while not sorted
    SortDirection direction() const { return m_direction; }
    std::span<const std::uint32_t> order() const { return m_order; }
    // A new order of every row (from sortRows); the shown rows, if filtered,
    // follow it. SortDirection::None, or an empty order, is the order the
    // rows came in, and the shown rows go back to it too.
    void setOrder(std::vector<std::uint32_t> order, int column, SortDirection direction);

    // The filter: the store rows shown, in the current order. None: all.
    bool isFiltered() const { return m_isFiltered; }
    std::span<const std::uint32_t> filter() const { return m_filter; }
    void setFilter(std::vector<std::uint32_t> shown);
    void clearFilter();

    // The rows a filter looks through, in the shown order: the shown ones
    // when filtered, else every row (an empty span with isSorted() false
    // means every row in the order they came in).
    std::span<const std::uint32_t> candidates() const { return m_isFiltered ? m_filter : m_order; }

    std::size_t heldBytes() const { return (m_order.capacity() + m_filter.capacity()) * sizeof(std::uint32_t); }

private:
    void release(); // the order and the filter go, their memory too

    std::size_t m_storeRows = 0;
    std::vector<std::uint32_t> m_order;  // every store row in the shown order; empty: as they came
    std::vector<std::uint32_t> m_filter; // filtered: the shown store rows, in that order
    bool m_isFiltered = false;
    int m_sortColumn = -1;
    SortDirection m_direction = SortDirection::None;
};
