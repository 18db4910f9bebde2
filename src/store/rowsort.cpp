// The sort by a column: each row's cell becomes a key of 24 bytes once, whose
// first word orders most pairs alone (the class of the value, then the top
// of its number or the first bytes of its text), with the exact comparison
// behind it only where the first words tie. The keys are sorted in pieces
// on several threads and merged in rounds, each merge cut into even shares
// of its output, so that ten million rows sort in a fraction of a second.
#include "store/rowsort.h"

#include "store/celltext.h"
#include "store/liststore.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// The class of a value, in SQLite's order of classes.
enum : std::uint64_t { kNull = 0, kNumber = 1, kText = 2, kBlob = 3 };

struct Key {
    std::uint64_t major; // the class in the top two bits, then what orders the values of a class, coarsely
    std::uint64_t minor; // a number: its bits; a text or blob: where its bytes are
    std::uint32_t aux;   // a number: 1 for an integer; a text or blob: its length
    std::uint32_t tie;   // the row's place in the order it had
};
static_assert(sizeof(Key) == 24);

// A number's place on one line of 64 bits: a double's bits turned so that
// they order as the numbers do. An integer goes through its nearest double,
// which keeps the order but not every difference: those the exact
// comparison sees.
std::uint64_t numberLine(double d)
{
    if (d == 0)
        d = 0; // -0.0 is 0.0 to SQLite
    const auto bits = std::bit_cast<std::uint64_t>(d);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t(1) << 63);
}

// The first eight bytes, the first one highest: zeros past the end, which
// orders a text before any longer one that starts with it.
std::uint64_t prefixOf(std::string_view bytes)
{
    unsigned char first[8] = {};
    std::memcpy(first, bytes.data(), std::min<std::size_t>(bytes.size(), 8));
    std::uint64_t word = 0;
    for (unsigned char b : first)
        word = (word << 8) | b;
    return word;
}

Key keyOf(const CellValue &v, std::uint32_t tie)
{
    switch (v.kind) {
    case CellValue::Kind::Integer:
        return {(kNumber << 62) | (numberLine(static_cast<double>(v.integer)) >> 2),
                static_cast<std::uint64_t>(v.integer), 1, tie};
    case CellValue::Kind::Real:
        return {(kNumber << 62) | (numberLine(v.real) >> 2), std::bit_cast<std::uint64_t>(v.real), 0, tie};
    case CellValue::Kind::Text:
        break;
    }
    if (v.bytes == CellValue::Bytes::Null)
        return {kNull << 62, 0, 0, tie};
    const std::uint64_t cls = v.bytes == CellValue::Bytes::Blob ? kBlob : kText;
    return {(cls << 62) | (prefixOf(v.text) >> 2), reinterpret_cast<std::uintptr_t>(v.text.data()),
            static_cast<std::uint32_t>(std::min<std::size_t>(v.text.size(), UINT32_MAX)), tie};
}

// SQLite's comparison of an integer with a real, exact for every pair: a
// real beyond the integers' range is beyond every integer; else the integer
// parts, then the integer made a double (which is exact where the parts tie).
int compareIntReal(std::int64_t i, double r)
{
    if (r < -9223372036854775808.0)
        return 1;
    if (r >= 9223372036854775808.0)
        return -1;
    const auto y = static_cast<std::int64_t>(r);
    if (i < y)
        return -1;
    if (i > y)
        return 1;
    const auto s = static_cast<double>(i);
    return s < r ? -1 : (s > r ? 1 : 0);
}

int compareNumbers(bool aIsInteger, std::int64_t ai, double ar, bool bIsInteger, std::int64_t bi, double br)
{
    if (aIsInteger && bIsInteger)
        return ai < bi ? -1 : (ai > bi ? 1 : 0);
    if (!aIsInteger && !bIsInteger)
        return ar < br ? -1 : (ar > br ? 1 : 0);
    if (aIsInteger)
        return compareIntReal(ai, br);
    return -compareIntReal(bi, ar);
}

int compareBytes(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    if (n != 0)
        if (const int c = std::memcmp(a.data(), b.data(), n))
            return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Two keys whose first words tie, by the values behind them.
int compareTied(const Key &a, const Key &b)
{
    switch (a.major >> 62) {
    case kNull:
        return 0;
    case kNumber:
        return compareNumbers(a.aux != 0, static_cast<std::int64_t>(a.minor), std::bit_cast<double>(a.minor),
                              b.aux != 0, static_cast<std::int64_t>(b.minor), std::bit_cast<double>(b.minor));
    default:
        // Two texts of up to seven bytes are whole in their first words,
        // zeros after them: where those tie, the shorter comes first, and
        // the bytes need not be read from the store.
        if (a.aux <= 7 && b.aux <= 7)
            return a.aux < b.aux ? -1 : (a.aux > b.aux ? 1 : 0);
        return compareBytes({reinterpret_cast<const char *>(a.minor), a.aux},
                            {reinterpret_cast<const char *>(b.minor), b.aux});
    }
}

int compareKeys(const Key &a, const Key &b)
{
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    return compareTied(a, b);
}

// A strict order on keys with no two equal: ties go by the place they had.
// The first words decide most pairs, in line.
struct Ascending {
    bool operator()(const Key &a, const Key &b) const
    {
        if (a.major != b.major)
            return a.major < b.major;
        const int c = compareTied(a, b);
        return c != 0 ? c < 0 : a.tie < b.tie;
    }
};
struct Descending {
    bool operator()(const Key &a, const Key &b) const
    {
        if (a.major != b.major)
            return a.major > b.major;
        const int c = compareTied(a, b);
        return c != 0 ? c > 0 : a.tie < b.tie;
    }
};

// Runs task(0 .. count-1) on `threads` threads, while the calling thread asks
// shouldStop every few milliseconds. False when it stopped: tasks not yet
// begun are left undone.
bool runTasks(std::size_t count, unsigned threads, const std::function<void(std::size_t, const std::atomic<bool> &)> &task,
              const std::function<bool()> &shouldStop, std::atomic<bool> &stopped)
{
    if (shouldStop && shouldStop())
        stopped = true;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable allDone;
    unsigned running = threads;
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; !stopped.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;)
                task(i, stopped);
            const std::lock_guard lock(mutex);
            if (--running == 0)
                allDone.notify_one();
        });
    {
        std::unique_lock lock(mutex);
        while (!allDone.wait_for(lock, std::chrono::milliseconds(5), [&] { return running == 0; })) {
            lock.unlock();
            if (!stopped.load() && shouldStop && shouldStop())
                stopped = true;
            lock.lock();
        }
    }
    for (std::thread &t : pool)
        t.join();
    return !stopped.load();
}

// How many of the first k of merged a and b come from a; a and b hold no
// two equal keys.
template <class Less>
std::size_t fromFirst(const Key *a, std::size_t na, const Key *b, std::size_t nb, std::size_t k, Less less)
{
    std::size_t lo = k > nb ? k - nb : 0;
    std::size_t hi = std::min(k, na);
    while (lo < hi) {
        const std::size_t i = lo + (hi - lo) / 2; // i < hi <= na, and k - i > 0
        if (less(a[i], b[k - i - 1]))
            lo = i + 1; // a[i] is among the first k
        else
            hi = i;
    }
    return lo;
}

constexpr std::size_t kRowsPerLook = 4096; // rows between two looks at the stop

template <class Less>
bool sortKeys(std::vector<Key> &keys, unsigned threads, Less less, const std::function<bool()> &shouldStop,
              std::atomic<bool> &stopped)
{
    const std::size_t n = keys.size();
    // Pieces a few times as many as the threads, so that a stop is seen
    // soon and a slow thread holds up little.
    const std::size_t pieces = std::clamp<std::size_t>(n / 65536, 1, std::size_t(threads) * 4);
    std::vector<std::size_t> bounds(pieces + 1);
    for (std::size_t i = 0; i <= pieces; ++i)
        bounds[i] = n * i / pieces;
    if (!runTasks(
            pieces, threads,
            [&](std::size_t i, const std::atomic<bool> &) {
                std::sort(keys.begin() + static_cast<std::ptrdiff_t>(bounds[i]),
                          keys.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]), less);
            },
            shouldStop, stopped))
        return false;
    if (pieces == 1)
        return true;
    std::vector<Key> other(n);
    Key *from = keys.data();
    Key *to = other.data();
    const std::size_t share = std::max<std::size_t>(65536, n / (std::size_t(threads) * 4));
    while (bounds.size() > 2) {
        // The runs pair up; each pair's output is cut into shares of about
        // `share` keys, each merged on its own.
        struct Share {
            std::size_t a, aEnd, b, bEnd, out, outEnd;
        };
        std::vector<Share> shares;
        std::vector<std::size_t> next;
        for (std::size_t r = 0; r + 1 < bounds.size(); r += 2) {
            next.push_back(bounds[r]);
            if (r + 2 >= bounds.size()) { // an odd run goes over as it is
                shares.push_back({bounds[r], bounds[r + 1], bounds[r + 1], bounds[r + 1], bounds[r], bounds[r + 1]});
                continue;
            }
            const std::size_t a = bounds[r], b = bounds[r + 1], end = bounds[r + 2];
            const std::size_t total = end - a;
            const std::size_t cuts = std::max<std::size_t>(1, total / share);
            std::size_t lastA = a, lastB = b;
            for (std::size_t c = 1; c <= cuts; ++c) {
                const std::size_t k = total * c / cuts;
                const std::size_t i = c == cuts ? b - a : fromFirst(from + a, b - a, from + b, end - b, k, less);
                shares.push_back({lastA, a + i, lastB, b + (k - i), a + (lastA - a) + (lastB - b), a + k});
                lastA = a + i;
                lastB = b + (k - i);
            }
        }
        next.push_back(n);
        if (!runTasks(
                shares.size(), threads,
                [&](std::size_t i, const std::atomic<bool> &) {
                    const Share &s = shares[i];
                    std::merge(from + s.a, from + s.aEnd, from + s.b, from + s.bEnd, to + s.out, less);
                },
                shouldStop, stopped))
            return false;
        std::swap(from, to);
        bounds = std::move(next);
    }
    if (from != keys.data())
        keys.swap(other);
    return true;
}

} // namespace

int compareCellValues(const CellValue &a, const CellValue &b) { return compareKeys(keyOf(a, 0), keyOf(b, 0)); }

std::optional<std::vector<std::uint32_t>> sortRows(const ListStore &store, int column, SortDirection direction,
                                                   std::span<const std::uint32_t> from,
                                                   const std::function<bool()> &shouldStop, unsigned threads)
{
    const auto n = static_cast<std::size_t>(store.rowCount());
    if (direction == SortDirection::None)
        return std::vector<std::uint32_t>();
    if (threads == 0)
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // A small list is not worth a thread.
    if (n < 65536)
        threads = 1;
    std::atomic<bool> stopped{false};
    const std::size_t ranges = std::max<std::size_t>(1, std::min<std::size_t>(n / kRowsPerLook, threads * 4));

    // Where each row was: its place in `from`.
    std::vector<std::uint32_t> placeOf;
    if (!from.empty()) {
        placeOf.resize(n);
        if (!runTasks(
                ranges, threads,
                [&](std::size_t i, const std::atomic<bool> &) {
                    for (std::size_t p = n * i / ranges, end = n * (i + 1) / ranges; p < end; ++p)
                        placeOf[from[p]] = static_cast<std::uint32_t>(p);
                },
                shouldStop, stopped))
            return std::nullopt;
    }

    std::vector<Key> keys(n);
    const auto c = static_cast<std::size_t>(column);
    if (!runTasks(
            ranges, threads,
            [&](std::size_t i, const std::atomic<bool> &stop) {
                std::size_t row = n * i / ranges;
                store.forEachRowValues(row, n * (i + 1) / ranges, [&](std::span<const CellValue> cells) {
                    const CellValue v = c < cells.size() ? cells[c] : CellValue();
                    const auto tie = static_cast<std::uint32_t>(placeOf.empty() ? row : placeOf[row]);
                    keys[row] = keyOf(v, tie);
                    ++row;
                    return row % kRowsPerLook != 0 || !stop.load(std::memory_order_relaxed);
                });
            },
            shouldStop, stopped))
        return std::nullopt;
    placeOf = {};

    const bool sorted = direction == SortDirection::Descending
                            ? sortKeys(keys, threads, Descending{}, shouldStop, stopped)
                            : sortKeys(keys, threads, Ascending{}, shouldStop, stopped);
    if (!sorted)
        return std::nullopt;

    std::vector<std::uint32_t> order(n);
    if (!runTasks(
            ranges, threads,
            [&](std::size_t i, const std::atomic<bool> &) {
                for (std::size_t p = n * i / ranges, end = n * (i + 1) / ranges; p < end; ++p)
                    order[p] = from.empty() ? keys[p].tie : from[keys[p].tie];
            },
            shouldStop, stopped))
        return std::nullopt;
    return order;
}
