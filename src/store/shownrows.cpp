#include "store/shownrows.h"

#include <algorithm>

void ShownRows::release()
{
    m_order = {};
    m_filter = {};
    m_isFiltered = false;
}

std::optional<std::size_t> ShownRows::placeOf(std::size_t storeRow) const
{
    if (storeRow >= m_storeRows)
        return std::nullopt;
    const std::span<const std::uint32_t> shown = m_isFiltered ? std::span<const std::uint32_t>(m_filter) : m_order;
    if (!m_isFiltered && m_order.empty())
        return storeRow;
    const auto at = std::find(shown.begin(), shown.end(), static_cast<std::uint32_t>(storeRow));
    if (at == shown.end())
        return std::nullopt;
    return static_cast<std::size_t>(at - shown.begin());
}

void ShownRows::setOrder(std::vector<std::uint32_t> order, int column, SortDirection direction)
{
    if (direction == SortDirection::None || order.size() != m_storeRows) {
        m_order = {};
        m_sortColumn = -1;
        m_direction = SortDirection::None;
        // The shown rows, back in the order they came in.
        std::sort(m_filter.begin(), m_filter.end());
        return;
    }
    m_order = std::move(order);
    m_sortColumn = column;
    m_direction = direction;
    if (!m_isFiltered)
        return;
    // The shown rows in the new order: the order walked once, a bit a row
    // saying which are shown (an eighth of a byte a row, for the moment).
    std::vector<bool> isShown(m_storeRows);
    for (std::uint32_t row : m_filter)
        isShown[row] = true;
    std::size_t place = 0;
    for (std::uint32_t row : m_order)
        if (isShown[row])
            m_filter[place++] = row;
}

void ShownRows::setFilter(std::vector<std::uint32_t> shown)
{
    m_filter = std::move(shown);
    // A filter that keeps most rows would otherwise hold the room of all.
    if (m_filter.capacity() > m_filter.size() + m_filter.size() / 8 + 64)
        m_filter.shrink_to_fit();
    m_isFiltered = true;
}

void ShownRows::clearFilter()
{
    m_filter = {};
    m_isFiltered = false;
}
