// "List" of a table read in parts: several connections of the same file read
// a range of rowids each, at once, into parts of the sink that are put after
// one another in rowid order. Only where that reads exactly the rows, and
// in exactly the order, that the user's own connection reads.
#include "data/sqldb_p.h"
#include "data/sqlquote.h"
#include "data/valuetext.h"
#include "store/liststore.h"
#include "work/longwork.h"
#include "store/rowsink.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kMostReaders = 8;
// Each reader reads a run of ranges, and one that ends first takes the later
// half of what another has left, so that one whose rows are longer or whose
// core is busier does not hold up the end.
constexpr int kRangesPerReader = 8;
// A reader adds its rows to the common count, and looks at the stop, every
// so many rows (SQLite's progress handler looks at the stop meanwhile too).
constexpr std::int64_t kRowsBetweenLooks = 1024;

int readerCount()
{
    const int wanted = TSQLite3Connection::tableReaders().count;
    if (wanted > 0)
        return std::min(wanted, kMostReaders);
    // One core stays for the window's thread.
    return std::clamp(TSQLite3Connection::coresToUse() - 1, 1, kMostReaders);
}

// The user's stop, taken by SQLite's progress handler while the user's
// connection ran one of the looks below, ends the List as a stop.
void throwIfStopped(TSQLite3Connection::Running *running, int rc)
{
    if (isStopTaken(running, rc))
        throw EStatementStopped();
}

// The first row of a query on the user's connection, each column as text
// (NULL as nullopt); empty when it fails or gives no row.
std::vector<std::optional<std::string>> firstRow(sqlite3 *db, TSQLite3Connection::Running *running,
                                                 const std::string &sql, const std::string *param = nullptr)
{
    sqlite3_stmt *prepared = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr);
    const StatementHandle stmt(prepared);
    if (rc != SQLITE_OK) {
        throwIfStopped(running, rc);
        return {};
    }
    if (param)
        sqlite3_bind_text(stmt.get(), 1, param->data(), static_cast<int>(param->size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE)
            throwIfStopped(running, rc);
        return {};
    }
    std::vector<std::optional<std::string>> row;
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), i));
        row.push_back(text ? std::optional<std::string>(text) : std::nullopt);
    }
    return row;
}

// Whether the user's connection reads the table as the readers would: a
// rowid table of the main schema, not hidden by a temporary object of that
// name, whose rowid has not been given to a column, scanned in rowid order,
// in a file that is not in WAL mode (where each connection reads its own
// snapshot), with no write of the connection's own pending (which only it
// sees).
bool readsLikeAReader(sqlite3 *db, TSQLite3Connection::Running *running, const std::string &table)
{
    if (sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE)
        return false;
    const auto mode = firstRow(db, running, "PRAGMA main.journal_mode");
    if (mode.empty() || !mode[0] || *mode[0] == "wal")
        return false;
    // With reverse_unordered_selects on, the user's connection scans the
    // table from its last rowid to its first; the parts read upwards.
    const auto reverse = firstRow(db, running, "PRAGMA reverse_unordered_selects");
    if (reverse.empty() || reverse[0] != "0")
        return false;
    if (!firstRow(db, running, "SELECT 1 FROM temp.sqlite_master WHERE name = ?1 COLLATE NOCASE", &table).empty())
        return false;
    const auto entry =
        firstRow(db, running, "SELECT type, rootpage, sql FROM main.sqlite_master WHERE name = ?1 COLLATE NOCASE",
                 &table);
    if (entry.size() != 3 || entry[0] != "table" || !entry[1] || std::stoll(*entry[1]) <= 0 || !entry[2])
        return false;
    // A rowid that a column's name hides reads that column.
    if (!firstRow(db, running,
                  "SELECT 1 FROM pragma_table_xinfo(?1, 'main') WHERE lower(name) IN ('rowid', 'oid', '_rowid_')",
                  &table)
             .empty())
        return false;
    // A table WITHOUT ROWID has none to read by.
    const std::string name = "main." + quoteIdentifier(table);
    if (firstRow(db, running, "SELECT count(*) FROM (SELECT rowid FROM " + name + " LIMIT 0)").empty())
        return false;
    // SQLite reads the whole table in rowid order: one scan of the table itself.
    sqlite3_stmt *prepared = nullptr;
    // (Under a name of its own, the scan reads "SCAN scanned" whatever the table is called.)
    const std::string plan = "EXPLAIN QUERY PLAN SELECT * FROM " + name + " AS scanned";
    int rc = sqlite3_prepare_v2(db, plan.c_str(), -1, &prepared, nullptr);
    const StatementHandle stmt(prepared);
    if (rc != SQLITE_OK) {
        throwIfStopped(running, rc);
        return false;
    }
    int steps = 0;
    bool isScan = false;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        ++steps;
        const auto *detail = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 3));
        isScan = detail && std::string(detail) == "SCAN scanned";
    }
    if (rc != SQLITE_DONE)
        throwIfStopped(running, rc);
    return rc == SQLITE_DONE && steps == 1 && isScan;
}

// Whether a value read as text is a whole 64-bit integer, and which. A
// column named rowid may hold anything.
bool isInteger(const std::optional<std::string> &text, std::int64_t &value)
{
    if (!text)
        return false;
    const char *end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    return error == std::errc() && stop == end;
}

struct Range {
    std::int64_t first;
    std::int64_t last;
};

// The rowids from lo to hi in count ranges of about the same width.
std::vector<Range> rangesOf(std::int64_t lo, std::int64_t hi, int count)
{
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    const std::uint64_t width = span / static_cast<std::uint64_t>(count);
    std::vector<Range> ranges;
    std::uint64_t start = static_cast<std::uint64_t>(lo);
    for (int k = 0; k < count; ++k) {
        const bool isLast = k == count - 1;
        const std::uint64_t end = isLast ? static_cast<std::uint64_t>(hi) : start + width;
        if (!isLast && width == 0)
            continue;
        ranges.push_back({static_cast<std::int64_t>(start), static_cast<std::int64_t>(isLast ? end : end - 1)});
        start = end;
    }
    return ranges;
}

// A varint of SQLite's file format at p, before end; false past the end.
bool readVarint(const unsigned char *p, const unsigned char *end, std::uint64_t &value)
{
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (p + i >= end)
            return false;
        if (i == 8) {
            value = (value << 8) | p[i];
            return true;
        }
        value = (value << 7) | (p[i] & 0x7F);
        if ((p[i] & 0x80) == 0)
            return true;
    }
    return true;
}

// Rowids that cut the table into about `count` ranges of as many rows each,
// read from the interior pages of its b-tree: each key there ends a subtree
// of about as many rows as its neighbours', so the keys of one level lie
// evenly among the rows however the rowids themselves are spread. Read
// through the user's connection's own file, under the read lock it holds.
// The file may say anything: these keys only balance the ranges, which
// cover lo to hi whatever they are; a page that is not what it should be
// ends the descent.
std::vector<std::int64_t> keysOfTheTree(sqlite3 *db, TSQLite3Connection::Running *running, const std::string &table,
                                        std::size_t count)
{
    const auto size = firstRow(db, running, "PRAGMA main.page_size");
    const auto pages = firstRow(db, running, "PRAGMA main.page_count");
    const auto root = firstRow(
        db, running, "SELECT rootpage FROM main.sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
        &table);
    std::int64_t pageSize = 0, pageCount = 0, rootPage = 0;
    if (size.size() != 1 || pages.size() != 1 || root.size() != 1 || !isInteger(size[0], pageSize) ||
        !isInteger(pages[0], pageCount) || !isInteger(root[0], rootPage) || pageSize < 512 || pageSize > 65536 ||
        rootPage < 1 || rootPage > pageCount)
        return {};
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return {};
    // A few hundred pages at most, of SQLite's page cache or the system's.
    constexpr std::size_t kMostPages = 512;
    std::vector<unsigned char> page(static_cast<std::size_t>(pageSize));
    std::vector<std::uint32_t> level{static_cast<std::uint32_t>(rootPage)};
    std::vector<std::int64_t> keys;
    std::size_t read = 0;
    while (!level.empty() && read + level.size() <= kMostPages) {
        std::vector<std::int64_t> levelKeys;
        std::vector<std::uint32_t> children;
        for (const std::uint32_t number : level) {
            ++read;
            if (file->pMethods->xRead(file, page.data(), static_cast<int>(pageSize),
                                      static_cast<sqlite3_int64>(number - 1) * pageSize) != SQLITE_OK)
                return keys;
            const unsigned char *start = page.data() + (number == 1 ? 100 : 0);
            const unsigned char *end = page.data() + page.size();
            // An interior page of a table's tree: flag 5, then the cells'
            // count, and each cell a child's page number and a key.
            if (start[0] != 0x05)
                return keys;
            const std::size_t cells = static_cast<std::size_t>(start[3]) << 8 | start[4];
            const unsigned char *pointers = start + 12;
            if (pointers + 2 * cells > end)
                return keys;
            for (std::size_t c = 0; c < cells; ++c) {
                const std::size_t offset = static_cast<std::size_t>(pointers[2 * c]) << 8 | pointers[2 * c + 1];
                const unsigned char *cell = page.data() + offset;
                std::uint64_t key = 0;
                if (offset + 4 > page.size() || !readVarint(cell + 4, end, key))
                    return keys;
                children.push_back(static_cast<std::uint32_t>(cell[0]) << 24 | static_cast<std::uint32_t>(cell[1]) << 16 |
                                   static_cast<std::uint32_t>(cell[2]) << 8 | cell[3]);
                levelKeys.push_back(static_cast<std::int64_t>(key));
            }
            children.push_back(static_cast<std::uint32_t>(start[8]) << 24 | static_cast<std::uint32_t>(start[9]) << 16 |
                               static_cast<std::uint32_t>(start[10]) << 8 | start[11]);
        }
        keys = std::move(levelKeys);
        // Four keys a range are enough to balance them.
        if (keys.size() >= 4 * count)
            break;
        std::erase_if(children, [&](std::uint32_t n) { return n < 1 || n > pageCount; });
        level = std::move(children);
    }
    return keys;
}

// The rowids from lo to hi in about count ranges, cut at the tree's keys
// where it has enough of them, by width otherwise.
std::vector<Range> rangesOf(std::int64_t lo, std::int64_t hi, std::vector<std::int64_t> keys, int count)
{
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::erase_if(keys, [&](std::int64_t k) { return k <= lo || k > hi; });
    if (keys.size() < static_cast<std::size_t>(count))
        return rangesOf(lo, hi, count);
    std::vector<Range> ranges;
    std::int64_t start = lo;
    for (int k = 1; k < count; ++k) {
        // A key is the last rowid of the subtree left of it: a range ends there.
        const std::int64_t end = keys[keys.size() * static_cast<std::size_t>(k) / static_cast<std::size_t>(count)];
        if (end < start || end >= hi)
            continue;
        ranges.push_back({start, end});
        start = end + 1;
    }
    ranges.push_back({start, hi});
    return ranges;
}

// A run of ranges one after another that one reader reads, in order, into
// the part of its first range: a part per run, not per range, so that the
// list's blocks end part-filled a few times, not once a range.
struct Run {
    std::size_t first; // its part is parts[first]
    std::size_t next;  // the range it reads next
    std::size_t end;   // past its last range; another reader may take the later half
};

// What the readers share: the ranges and their parts, the runs, the stop,
// the count of rows for the progress line, and how they ended.
struct PartsRead {
    std::vector<Range> ranges;
    std::vector<std::unique_ptr<RowSink>> parts; // one for each range; a run's rows go into its first range's
    std::vector<std::int64_t> partRows;          // the rows each holds
    std::vector<Run> runs;                       // under mutex
    alignas(64) std::atomic<bool> isStopping{false}; // the user's stop, or another reader's failure
    alignas(64) std::atomic<std::int64_t> rows{0};
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;              // readers still reading
    bool couldNotBegin = false;   // a reader found the file locked or the table changed: read it as one
    std::exception_ptr failure;   // the first reader's failure

    // The range a reader reads next and the part it goes into: the next of
    // its own run, else the later half of what is left of the run with the
    // most left, which becomes the reader's own run. False when none is
    // left. A run ends (endPart) when its reader leaves it.
    bool take(std::size_t &run, std::size_t &range, std::size_t &part)
    {
        for (bool isLeaving = false;; isLeaving = true) {
            std::size_t ended = SIZE_MAX;
            {
                const std::lock_guard lock(mutex);
                Run &mine = runs[run];
                if (mine.next < mine.end) {
                    range = mine.next++;
                    part = mine.first;
                    return true;
                }
                if (isLeaving) {
                    std::size_t most = 0, from = SIZE_MAX;
                    for (std::size_t r = 0; r < runs.size(); ++r)
                        if (runs[r].end - runs[r].next > most) {
                            most = runs[r].end - runs[r].next;
                            from = r;
                        }
                    if (from == SIZE_MAX)
                        return false;
                    const std::size_t half = runs[from].next + most / 2;
                    runs.push_back({half, half, runs[from].end});
                    runs[from].end = half;
                    run = runs.size() - 1;
                    range = runs[run].next++;
                    part = half;
                    return true;
                }
                // (A run whose reader read none of it shares its part with
                // the run taken from it.)
                if (mine.next > mine.first)
                    ended = mine.first;
            }
            if (ended < parts.size())
                parts[ended]->endPart();
        }
    }
};

int stopIfAsked(void *isStopping) { return static_cast<std::atomic<bool> *>(isStopping)->load() ? 1 : 0; }

// One reader: ranges from the queue, until none is left, inside one read
// transaction of its connection.
void readRanges(sqlite3 *db, const std::string &sql, int columns, PartsRead &read, std::size_t run)
{
    sqlite3_progress_handler(db, 1000, stopIfAsked, &read.isStopping);
    bool isBegun = false;
    try {
        isBegun = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_stmt *prepared = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr);
        const StatementHandle stmt(prepared);
        if (!isBegun || rc != SQLITE_OK || sqlite3_column_count(stmt.get()) != columns) {
            const std::lock_guard lock(read.mutex);
            read.couldNotBegin = true;
            read.isStopping = true;
        } else {
            std::vector<CellValue> cells(static_cast<std::size_t>(columns));
            std::size_t i = 0, into = 0;
            while (!read.isStopping && read.take(run, i, into)) {
                sqlite3_bind_int64(stmt.get(), 1, read.ranges[i].first);
                sqlite3_bind_int64(stmt.get(), 2, read.ranges[i].last);
                RowSink &part = *read.parts[into];
                // Counted here and told the others now and then: a count that
                // every reader wrote on each row would go back and forth
                // between their cores.
                std::int64_t rows = 0, told = 0;
                int step;
                while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
                    recordValues(stmt.get(), cells);
                    part.addRow(cells);
                    if (++rows - told == kRowsBetweenLooks) {
                        read.rows.fetch_add(rows - told, std::memory_order_relaxed);
                        told = rows;
                        if (read.isStopping.load(std::memory_order_relaxed))
                            break;
                    }
                }
                read.rows.fetch_add(rows - told, std::memory_order_relaxed);
                read.partRows[into] += rows;
                if (step != SQLITE_ROW && step != SQLITE_DONE && !read.isStopping) {
                    // The lock of another program that came first: the
                    // user's connection reads the table alone instead.
                    if ((step & 0xFF) == SQLITE_BUSY || (step & 0xFF) == SQLITE_LOCKED) {
                        const std::lock_guard lock(read.mutex);
                        read.couldNotBegin = true;
                        read.isStopping = true;
                        break;
                    }
                    throw sqliteError(db, step);
                }
                sqlite3_reset(stmt.get());
            }
        }
    } catch (...) {
        const std::lock_guard lock(read.mutex);
        if (!read.failure)
            read.failure = std::current_exception();
        read.isStopping = true;
    }
    if (isBegun)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    const std::lock_guard lock(read.mutex);
    --read.running;
    read.ended.notify_all();
}

} // namespace

TSQLite3Connection::TableReaders &TSQLite3Connection::tableReaders()
{
    static TableReaders readers;
    return readers;
}

int TSQLite3Connection::coresToUse()
{
    // The cores the process may run on, which taskset, a container's cpuset
    // or a service's CPUAffinity may make fewer than the machine has.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0)
            return count;
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int TSQLite3Connection::readersOfAList() { return readerCount(); }

std::vector<std::pair<std::int64_t, std::int64_t>> TSQLite3Connection::rowidRanges(sqlite3 *db,
                                                                                   const std::string &table, int count)
{
    const std::string name = "main." + quoteIdentifier(table);
    const auto bounds =
        firstRow(db, nullptr, "SELECT (SELECT min(rowid) FROM " + name + "), (SELECT max(rowid) FROM " + name + ")");
    std::int64_t lo = 0, hi = 0;
    if (bounds.size() != 2 || !isInteger(bounds[0], lo) || !isInteger(bounds[1], hi))
        return {};
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const Range &r : rangesOf(lo, hi, keysOfTheTree(db, nullptr, table, static_cast<std::size_t>(count)), count))
        ranges.emplace_back(r.first, r.last);
    return ranges;
}

sqlite3 *TSQLite3Connection::reader(std::size_t index)
{
    while (m_readers.size() <= index) {
        const char *file = sqlite3_db_filename(m_db.get(), "main");
        sqlite3 *opened = nullptr;
        const int rc = sqlite3_open_v2(file ? file : DatabaseName.c_str(), &opened,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        SqliteHandle db(opened);
        if (rc != SQLITE_OK)
            return nullptr;
        sqlite3_extended_result_codes(db.get(), 1);
        try {
            guardAgainstTheFile(db.get());
        } catch (const std::exception &) {
            return nullptr;
        }
        // A reader only reads, whatever the file's text would have it do.
        // It reads each page of its ranges once: a page cache of a few
        // pages does, where SQLite's 2 MB would be memory of its thread's
        // heap for as long as the program runs.
        if (sqlite3_exec(db.get(), "PRAGMA query_only = ON; PRAGMA cache_size = 64", nullptr, nullptr, nullptr) !=
            SQLITE_OK)
            return nullptr;
        m_readers.push_back(std::move(db));
    }
    return m_readers[index].get();
}

void TSQLQuery::readTable(RowSink &sink, const std::string &table)
{
    bool isRead = false;
    runAside([&] {
        if (m_stmt && !m_isEof && !m_isParked && !m_fields.empty())
            isRead = readTableInParts(sink, table);
    });
    if (!isRead)
        readAll(sink);
}

bool TSQLQuery::readTableInParts(RowSink &sink, const std::string &table)
{
    const int readers = readerCount();
    sqlite3 *db = m_connection->handle();
    TSQLite3Connection::Running *running = &m_connection->m_running;
    if (readers < 2)
        return false;
    // The span of rowids first: it answers most tables, the small ones, at
    // once. Each bound in a query of its own, which SQLite answers from one
    // end of the table's tree; asked together, it would read the whole
    // table. (Whether they are the table's rowids at all is looked at next.)
    const std::string name = "main." + quoteIdentifier(table);
    const auto bounds =
        firstRow(db, running, "SELECT (SELECT min(rowid) FROM " + name + "), (SELECT max(rowid) FROM " + name + ")");
    std::int64_t lo = 0, hi = 0;
    if (bounds.size() != 2 || !isInteger(bounds[0], lo) || !isInteger(bounds[1], hi))
        return false;
    const std::int64_t leastRowids = TSQLite3Connection::tableReaders().leastRowids;
    const auto least = static_cast<std::uint64_t>(std::max<std::int64_t>(leastRowids, 1));
    if (static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) < least - 1 ||
        !readsLikeAReader(db, running, table))
        return false;
    std::vector<sqlite3 *> connections;
    for (int i = 0; i < readers; ++i) {
        sqlite3 *reader = m_connection->reader(static_cast<std::size_t>(i));
        if (!reader)
            return false;
        connections.push_back(reader);
    }
    // The user's connection holds its read lock while the readers begin and
    // read: no other program can commit a change meanwhile, so the readers
    // see the file as it does.
    PartsRead read;
    const int ranges = readers * kRangesPerReader;
    read.ranges = rangesOf(lo, hi, keysOfTheTree(db, running, table, static_cast<std::size_t>(ranges)), ranges);
    read.parts = sink.newParts(read.ranges.size());
    if (read.parts.size() != read.ranges.size())
        return false;
    read.partRows.assign(read.ranges.size(), 0);
    // Each reader begins with a run of its own, as many ranges each.
    read.runs.reserve(read.ranges.size() + static_cast<std::size_t>(readers));
    for (int k = 0; k < readers; ++k) {
        const std::size_t first = read.ranges.size() * static_cast<std::size_t>(k) / static_cast<std::size_t>(readers);
        const std::size_t end = read.ranges.size() * static_cast<std::size_t>(k + 1) / static_cast<std::size_t>(readers);
        read.runs.push_back({first, first, end});
    }
    const std::string sql = "SELECT * FROM " + name + " WHERE rowid BETWEEN ?1 AND ?2";
    const int columns = FIELDCOUNT();
    std::vector<std::thread> threads;
    read.running = readers;
    try {
        for (std::size_t k = 0; k < connections.size(); ++k)
            threads.emplace_back(readRanges, connections[k], sql, columns, std::ref(read), k);
    } catch (const std::system_error &) {
        // No thread to be had: the ones begun stop, and one connection reads.
        read.isStopping = true;
        for (std::thread &thread : threads)
            thread.join();
        return false;
    }
    // Meanwhile the progress line counts the rows and Esc stops every reader.
    bool isStopped = false;
    {
        std::unique_lock lock(read.mutex);
        while (read.running > 0) {
            read.ended.wait_for(lock, std::chrono::milliseconds(10));
            lock.unlock();
            if (!isStopped && pollLongWorkNow(read.rows.load(std::memory_order_relaxed), false)) {
                isStopped = true;
                read.isStopping = true;
            }
            lock.lock();
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    // What the readers' page caches hold was read once and is not read
    // again: the list's rows are in the list.
    for (sqlite3 *reader : connections)
        sqlite3_db_release_memory(reader);
    const auto endResult = [&] {
        sqlite3_reset(m_stmt.get());
        m_isEof = true;
        m_isPastEnd = true;
        statementEnded();
    };
    if (isStopped) {
        endResult();
        throw EStatementStopped();
    }
    if (read.failure) {
        // A store too full for the rows comes through as it is: the list
        // makes room and reads again. Any other failure ends the result.
        try {
            std::rethrow_exception(read.failure);
        } catch (const ListStoreFull &) {
            throw;
        } catch (...) {
            endResult();
            throw;
        }
    }
    if (read.couldNotBegin)
        return false;
    // The last record becomes the current one, as after a read to the end.
    for (std::size_t i = read.parts.size(); i-- > 0;)
        if (read.partRows[i] > 0) {
            keepFromSink(*read.parts[i], static_cast<int>(read.partRows[i] - 1));
            break;
        }
    for (const std::unique_ptr<RowSink> &part : read.parts)
        sink.appendPart(*part);
    const std::int64_t total = read.rows.load();
    endResult();
    m_recordCount = total;
    m_row += static_cast<std::uint64_t>(total > 0 ? total - 1 : 0);
    ++TSQLite3Connection::tableReaders().tablesReadInParts;
    return true;
}
