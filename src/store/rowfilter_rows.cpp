// Finding rows by their text, on as many threads as the process may run on:
// the rows taken in slices, which rows of each matched kept as bits.
#include "store/rowfilter.h"
#include "store/rowfilter_p.h"

#include "store/liststore.h"
#include "store/liststore_walk_p.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

using namespace rowfilter_detail;

namespace {

// The threads a filter may run on: as many as the CPUs this process may use.
unsigned threadBudget()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware ? hardware : 1;
}

// Rows are taken in slices of this many, a multiple of 64 so that a slice
// owns whole words of the bits that say which matched.
constexpr std::size_t kSlice = 16384;

// Runs `filterSlice(first, end, bits)` over [0, count) in slices on the
// threads, each slice's bits (bit i of bits[i / 64] for candidate first + i)
// written by the slice alone; then gives the matching places in order.
template <typename FilterSlice, typename RowAt>
std::optional<std::vector<std::uint32_t>> runSlices(std::size_t count, const std::atomic<bool> &cancel,
                                                    FilterSlice filterSlice, RowAt rowAt)
{
    std::vector<std::uint64_t> bits((count + 63) / 64);
    const std::size_t slices = (count + kSlice - 1) / kSlice;
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        try {
            for (;;) {
                if (cancel.load(std::memory_order_relaxed))
                    return;
                const std::size_t slice = next.fetch_add(1, std::memory_order_relaxed);
                if (slice >= slices)
                    return;
                const std::size_t first = slice * kSlice;
                filterSlice(first, std::min(count, first + kSlice), bits.data() + first / 64);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failureLock);
            if (!failure)
                failure = std::current_exception();
            next.store(slices, std::memory_order_relaxed);
        }
    };
    const std::size_t threads = std::min<std::size_t>(threadBudget(), slices);
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break; // no more threads to be had: the ones there take every slice
        }
    }
    work();
    for (std::thread &t : helpers)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    if (cancel.load(std::memory_order_relaxed))
        return std::nullopt;
    std::size_t matched = 0;
    for (const std::uint64_t w : bits)
        matched += static_cast<std::size_t>(__builtin_popcountll(w));
    std::vector<std::uint32_t> rows;
    rows.reserve(matched);
    for (std::size_t i = 0; i < bits.size(); ++i)
        for (std::uint64_t w = bits[i]; w != 0; w &= w - 1)
            rows.push_back(rowAt(i * 64 + static_cast<std::size_t>(__builtin_ctzll(w))));
    return rows;
}

} // namespace

std::optional<std::vector<std::uint32_t>> filterRows(const ListStore &store, std::span<const std::uint32_t> candidates,
                                                     const RowFilter &filter, const std::atomic<bool> &cancel)
{
    if (filter.isEmpty()) {
        if (cancel.load(std::memory_order_relaxed))
            return std::nullopt;
        return std::vector<std::uint32_t>(candidates.begin(), candidates.end());
    }
    const auto columns = static_cast<std::size_t>(store.columnCount());
    // Candidates that follow one another in the store (a filter of rows in
    // the order they came, as when a longer text filters the rows shown)
    // are walked; the others found one by one.
    auto filterSlice = [&](std::size_t first, std::size_t end, std::uint64_t *bits) {
        std::vector<CellValue> cells;
        std::size_t i = first;
        while (i < end) {
            std::size_t runEnd = i + 1;
            while (runEnd < end && candidates[runEnd] == candidates[runEnd - 1] + 1)
                ++runEnd;
            if (runEnd - i > 1) {
                std::size_t at = i;
                const auto mark = [&](bool matches) {
                    if (matches)
                        bits[(at - first) / 64] |= std::uint64_t(1) << ((at - first) % 64);
                    ++at;
                    return true;
                };
                store.walkRows(
                    candidates[i], std::size_t(candidates[i]) + (runEnd - i),
                    [&](const ListStore::PackedRow &row) { return mark(filter.matchesPacked(row, columns)); },
                    [&](std::span<const CellValue> values) { return mark(filter.matchesCells(shown(values, columns))); });
            } else {
                store.rowValues(static_cast<int>(candidates[i]), cells);
                if (filter.matchesCells(shown(cells, columns)))
                    bits[(i - first) / 64] |= std::uint64_t(1) << ((i - first) % 64);
            }
            i = runEnd;
        }
    };
    return runSlices(candidates.size(), cancel, filterSlice, [&](std::size_t i) { return candidates[i]; });
}

std::optional<std::vector<std::uint32_t>> filterRows(const ListStore &store, const RowFilter &filter,
                                                     const std::atomic<bool> &cancel)
{
    const auto count = static_cast<std::size_t>(store.rowCount());
    if (filter.isEmpty()) {
        if (cancel.load(std::memory_order_relaxed))
            return std::nullopt;
        std::vector<std::uint32_t> all(count);
        for (std::size_t i = 0; i < count; ++i)
            all[i] = static_cast<std::uint32_t>(i);
        return all;
    }
    const auto columns = static_cast<std::size_t>(store.columnCount());
    auto filterSlice = [&](std::size_t first, std::size_t end, std::uint64_t *bits) {
        std::size_t at = 0;
        const auto mark = [&](bool matches) {
            if (matches)
                bits[at / 64] |= std::uint64_t(1) << (at % 64);
            ++at;
            return true;
        };
        store.walkRows(
            first, end, [&](const ListStore::PackedRow &row) { return mark(filter.matchesPacked(row, columns)); },
            [&](std::span<const CellValue> values) { return mark(filter.matchesCells(shown(values, columns))); });
    };
    return runSlices(count, cancel, filterSlice, [](std::size_t i) { return static_cast<std::uint32_t>(i); });
}
