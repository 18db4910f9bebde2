// "List" of a table read in parts: several connections of the same file read
// a range of rowids each, at once, into parts of the sink that are put after
// one another in rowid order. Only where that reads exactly the rows, and
// in exactly the order, that the user's own connection reads.
#include "data/sqldb_p.h"
#include "data/sqlquote.h"
#include "data/valuetext.h"
#include "data/valuetext_p.h"
#include "store/liststore_fill.h"
#include "work/longwork.h"
#include "work/workthread.h"
#include "store/rowsink.h"
#include "data/readerthreads_p.h"
#include "data/tableranges_p.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace tableranges;

namespace {

constexpr int kMostReaders = 8;
// A reader adds its rows to the common count, and looks at the stop, every
// so many rows (SQLite's progress handler looks at the stop meanwhile too).
constexpr std::int64_t kRowsBetweenLooks = 1024;
// A reader reads its range a piece at a time, each a quarter of what it
// has left but at least about so many rows, and another may take the later
// half of what it has not begun: a List waits at its end for one piece at
// most, not for what a slow core has left of its range.
constexpr double kLeastRowsAPiece = 4096;

int readerCount()
{
    const int wanted = TSQLite3Connection::tableReaders().count;
    if (wanted > 0)
        return std::min(wanted, kMostReaders);
    // One core stays for the window's thread.
    return std::clamp(TSQLite3Connection::coresToUse() - 1, 1, kMostReaders);
}

// What a reader reads: the rowids from first to last, into a part.
struct Bound {
    std::int64_t first;
    std::int64_t last;
    std::size_t part;
};

// A reader, as the others see it: the rowids of its range it has not begun
// to read, from next to last. Each on cache lines of its own.
struct alignas(64) Reader {
    std::mutex mutex;
    bool hasLeft = false;
    std::int64_t next = 0;
    std::int64_t last = 0;
    std::size_t part = 0;   // the part its range goes into
};

// What the readers share: the ranges they begin with, the parts, the order
// of the parts, the stop, the count of rows for the progress line, and how
// they ended. The readers begin their transactions while the table is cut;
// they read nothing before isCut.
struct PartsRead {
    std::vector<Bound> bounds;                   // the first range of each reader, in rowid order
    std::vector<std::int64_t> keys;              // the tree's keys, sorted: where a range is cut
    std::vector<std::unique_ptr<RowSink>> parts; // the first ranges' parts, then those that cuts take
    std::vector<std::size_t> nextPart;           // the part after each in rowid order; SIZE_MAX after the last
    std::vector<std::int64_t> partRows;          // the rows each holds
    std::unique_ptr<Reader[]> readers;
    std::size_t readerCount = 0;
    std::size_t partsTaken = 0;                  // under partsMutex
    alignas(64) std::atomic<bool> isStopping{false}; // the user's stop, or another reader's failure
    alignas(64) std::atomic<std::int64_t> rows{0};
    std::mutex mutex;
    std::condition_variable cut;  // isCut or isStopping became true, for a reader asleep
    // The ranges, keys and parts are in place: set under the mutex, and read
    // without it by a reader that waits awake.
    alignas(64) std::atomic<bool> isCut{false};
    int asleep = 0;               // readers waiting for the cut on `cut`
    bool couldNotBegin = false;   // a reader found the file locked or the table changed: read it as one
    std::exception_ptr failure;   // the first reader's failure
    std::mutex partsMutex;        // partsTaken

    // The tree's keys from first up to, not with, last: the ends of the
    // subtrees between, each about as many rows.
    std::pair<std::size_t, std::size_t> keysIn(std::int64_t first, std::int64_t last) const
    {
        const auto from = std::lower_bound(keys.begin(), keys.end(), first);
        const auto to = std::lower_bound(from, keys.end(), last);
        return {static_cast<std::size_t>(from - keys.begin()), static_cast<std::size_t>(to - keys.begin())};
    }

    // The next piece of reader r's range, from r's next rowid to `end`;
    // false when none is left. leastKeys: the keys a piece spans at least.
    bool nextPiece(Reader &r, std::size_t leastKeys, std::int64_t &first, std::int64_t &end)
    {
        const std::lock_guard lock(r.mutex);
        if (!r.hasLeft)
            return false;
        first = r.next;
        const auto [from, to] = keysIn(r.next, r.last);
        const std::size_t spans = std::max((to - from) / 4, leastKeys);
        if (spans < to - from) {
            end = keys[from + spans - 1];
            r.next = end + 1;
        } else {
            end = r.last;
            r.hasLeft = false;
        }
        return true;
    }

    // For reader k, whose own range has ended: the later half of what
    // another has not begun, of the one with the most left. False when none
    // has enough left to cut.
    bool take(std::size_t k, Bound &bound)
    {
        while (!isStopping.load(std::memory_order_relaxed)) {
            std::size_t best = SIZE_MAX, most = 1;
            for (std::size_t v = 0; v < readerCount; ++v) {
                if (v == k)
                    continue;
                Reader &r = readers[v];
                const std::lock_guard lock(r.mutex);
                if (!r.hasLeft)
                    continue;
                const auto [from, to] = keysIn(r.next, r.last);
                if (to - from > most) {
                    best = v;
                    most = to - from;
                }
            }
            if (best == SIZE_MAX)
                return false;
            Reader &r = readers[best];
            const std::lock_guard lock(r.mutex);
            const auto [from, to] = keysIn(r.next, r.last);
            if (!r.hasLeft || to - from < 2)
                continue; // it has read on meanwhile: look again
            std::size_t part = SIZE_MAX;
            {
                const std::lock_guard partsLock(partsMutex);
                if (partsTaken < parts.size())
                    part = partsTaken++;
            }
            if (part == SIZE_MAX)
                return false;
            // r keeps the subtrees up to the middle key; the rest is k's.
            const std::int64_t cutAt = keys[from + (to - from) / 2 - 1];
            bound = {cutAt + 1, r.last, part};
            r.last = cutAt;
            nextPart[part] = nextPart[r.part];
            nextPart[r.part] = part;
            return true;
        }
        return false;
    }
};

int stopIfAsked(void *isStopping) { return static_cast<std::atomic<bool> *>(isStopping)->load() ? 1 : 0; }

// The reader's statement for sql: the one it read with last if that was
// the same, otherwise prepared now. Null when it does not prepare or gives
// other columns than the user's statement.
sqlite3_stmt *statementFor(sqlite3 *db, TSQLite3Connection::ReaderStatement &kept, const std::string &sql,
                           int columns)
{
    if (kept.sql != sql || !kept.stmt) {
        kept.stmt.reset();
        kept.sql.clear();
        sqlite3_stmt *prepared = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr);
        kept.stmt.reset(prepared);
        if (rc != SQLITE_OK || !prepared)
            return nullptr;
        kept.sql = sql;
    }
    sqlite3_stmt *const stmt = kept.stmt.get();
    if (sqlite3_column_count(stmt) == columns)
        return stmt;
    // Compiled against the schema as this connection last read it, which the
    // user may have changed since: a step over no rows reads the schema
    // anew, and SQLite compiles the statement again if it has changed.
    sqlite3_bind_int64(stmt, 1, 1);
    sqlite3_bind_int64(stmt, 2, 0);
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE && sqlite3_column_count(stmt) == columns ? stmt : nullptr;
}

// Reads a range into its part, a piece at a time, until none of it is
// left: another reader may take the later half of what this one has not
// begun meanwhile. False when the reader is to read no more: the List is
// stopped, or the file is locked.
bool readRange(sqlite3 *db, sqlite3_stmt *statement, std::vector<CellValue> &cells, const ColumnValues &values,
               PartsRead &read, Reader &me, const Bound &bound)
{
    {
        const std::lock_guard lock(me.mutex);
        me.next = bound.first;
        me.last = bound.last;
        me.part = bound.part;
        me.hasLeft = true;
    }
    RowSink &part = *read.parts[bound.part];
    // A list's store codes each value into its row as it is read.
    auto *const store = dynamic_cast<ListStore *>(&part);
    // Counted here and told the others now and then: a count that every
    // reader wrote on each row would go back and forth between their cores.
    std::int64_t rows = 0, told = 0;
    std::size_t leastKeys = 1;
    std::int64_t first = 0, end = 0;
    while (read.nextPiece(me, leastKeys, first, end)) {
        sqlite3_bind_int64(statement, 1, first);
        sqlite3_bind_int64(statement, 2, end);
        const std::int64_t before = rows;
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            if (store) {
                store->addRowOf(cells.size(), values);
            } else {
                recordValues(statement, cells);
                part.addRow(cells);
            }
            if (++rows - told == kRowsBetweenLooks) {
                read.rows.fetch_add(rows - told, std::memory_order_relaxed);
                told = rows;
                if (read.isStopping.load(std::memory_order_relaxed))
                    break;
            }
        }
        sqlite3_reset(statement);
        if (step != SQLITE_ROW && step != SQLITE_DONE && !read.isStopping) {
            read.rows.fetch_add(rows - told, std::memory_order_relaxed);
            read.partRows[bound.part] += rows;
            // The lock of another program that came first: the user's
            // connection reads the table alone instead.
            if ((step & 0xFF) == SQLITE_BUSY || (step & 0xFF) == SQLITE_LOCKED) {
                const std::lock_guard lock(read.mutex);
                read.couldNotBegin = true;
                read.isStopping = true;
                return false;
            }
            throw sqliteError(db, step);
        }
        if (read.isStopping.load(std::memory_order_relaxed))
            break;
        // The rows a key spans here, for the next piece's size.
        const auto [from, to] = read.keysIn(first, end);
        const double rowsAKey = static_cast<double>(rows - before) / static_cast<double>(to - from + 1);
        leastKeys = rowsAKey > 0 ? static_cast<std::size_t>(std::ceil(kLeastRowsAPiece / rowsAKey)) : 1;
    }
    {
        const std::lock_guard lock(me.mutex);
        me.hasLeft = false;
    }
    read.rows.fetch_add(rows - told, std::memory_order_relaxed);
    read.partRows[bound.part] += rows;
    if (read.isStopping)
        return false;
    part.endPart();
    return true;
}

// One reader: its first range, then the later halves of others' as long as
// one has enough left, inside one read transaction of its connection.
void readRanges(sqlite3 *db, TSQLite3Connection::ReaderStatement &kept, const std::string &sql, int columns,
                PartsRead &read, std::size_t k)
{
    sqlite3_progress_handler(db, 1000, stopIfAsked, &read.isStopping);
    bool isBegun = false;
    try {
        isBegun = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_stmt *const statement = isBegun ? statementFor(db, kept, sql, columns) : nullptr;
        if (!statement) {
            const std::lock_guard lock(read.mutex);
            read.couldNotBegin = true;
            read.isStopping = true;
        } else {
            // The ranges are cut in a fraction of a millisecond: a reader
            // that has begun waits for them awake, and would take tens of
            // microseconds to wake. It sleeps if they take longer.
            const auto isCutOrStopping = [&] {
                return read.isCut.load(std::memory_order_acquire) || read.isStopping.load();
            };
            if (!spinUntil(std::chrono::milliseconds(2), isCutOrStopping)) {
                std::unique_lock lock(read.mutex);
                ++read.asleep;
                read.cut.wait(lock, [&] { return read.isCut || read.isStopping.load(); });
                --read.asleep;
            }
            std::vector<CellValue> cells(static_cast<std::size_t>(columns));
            const ColumnValues values{statement};
            Bound bound{};
            bool isToRead = k < read.bounds.size() ? (bound = read.bounds[k], true) : read.take(k, bound);
            while (isToRead && readRange(db, statement, cells, values, read, read.readers[k], bound))
                isToRead = read.take(k, bound);
        }
    } catch (...) {
        const std::lock_guard lock(read.mutex);
        if (!read.failure)
            read.failure = std::current_exception();
        read.isStopping = true;
    }
    if (kept.stmt)
        sqlite3_reset(kept.stmt.get()); // a failure may have left it in the middle of a range
    if (isBegun)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    // What the reader's page cache holds was read once and is not read
    // again: the list's rows are in the list. Each reader gives its own
    // back, all at once.
    sqlite3_db_release_memory(db);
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
        m_readerStatements.emplace_back();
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
    if (static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) < least - 1)
        return false;
    std::vector<sqlite3 *> connections;
    for (int i = 0; i < readers; ++i) {
        sqlite3 *reader = m_connection->reader(static_cast<std::size_t>(i));
        if (!reader)
            return false;
        connections.push_back(reader);
    }
    // The readers begin their transactions and prepare their statement
    // while this thread looks at the table and cuts its ranges, and read
    // while it looks at the rest. The user's connection holds its read lock
    // meanwhile, and while they read: no other program can commit a change,
    // so the readers see the file as it does.
    PartsRead read;
    read.readerCount = static_cast<std::size_t>(readers);
    read.readers = std::make_unique<Reader[]>(read.readerCount);
    const std::string sql = "SELECT * FROM " + name + " WHERE rowid BETWEEN ?1 AND ?2";
    const int columns = FIELDCOUNT();
    const std::function<void(std::size_t)> reading = [&](std::size_t k) {
        readRanges(connections[k], m_connection->readerStatement(k), sql, columns, read, k);
    };
    ReaderThreads &threads = readerThreads();
    try {
        threads.start(connections.size(), &reading);
    } catch (const std::system_error &) {
        return false; // no thread to be had: one connection reads
    }
    // However this ends, the readers have ended first: they read what is here.
    struct Readers {
        PartsRead &read;
        ReaderThreads &threads;
        ~Readers()
        {
            {
                const std::lock_guard lock(read.mutex);
                if (!read.isCut)
                    read.isStopping = true;
            }
            read.cut.notify_all();
            threads.waitForTheEnd();
        }
    } readersEnd{read, threads};
    // A view or a virtual table is not read by the readers at all.
    const std::int64_t root = rootOfTable(db, running, table);
    if (root <= 0)
        return false;
    // A range for each reader to begin with, and the keys where one's is
    // cut for another.
    read.keys = keysOfTheTree(db, root, static_cast<std::size_t>(readers) * TSQLite3Connection::kRangesPerReader);
    sortKeys(read.keys);
    for (const Range &r : rangesOfSorted(lo, hi, read.keys, readers))
        read.bounds.push_back({r.first, r.last, read.bounds.size()});
    // A part for each first range, and one for each cut, up to so many.
    read.parts = sink.newParts(static_cast<std::size_t>(readers) * TSQLite3Connection::kRangesPerReader);
    if (read.parts.size() < read.bounds.size())
        return false;
    read.partsTaken = read.bounds.size();
    read.nextPart.resize(read.parts.size(), SIZE_MAX);
    for (std::size_t i = 0; i + 1 < read.bounds.size(); ++i)
        read.nextPart[i] = i + 1;
    read.partRows.assign(read.parts.size(), 0);
    bool isAnyAsleep = false;
    {
        const std::lock_guard lock(read.mutex);
        read.isCut.store(true, std::memory_order_release);
        isAnyAsleep = read.asleep > 0;
    }
    if (isAnyAsleep)
        read.cut.notify_all();
    // While they read, the rest of what tells whether they read what the
    // user's connection would; if not, what they read is thrown away.
    if (!readsLikeAReader(db, running, table)) {
        read.isStopping = true;
        return false;
    }
    // Meanwhile the progress line counts the rows and Esc stops every reader.
    bool isStopped = false;
    while (!threads.ended(std::chrono::milliseconds(10)))
        if (!isStopped && pollLongWorkNow(read.rows.load(std::memory_order_relaxed), false)) {
            isStopped = true;
            read.isStopping = true;
        }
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
    // The parts in rowid order; the last record becomes the current one,
    // as after a read to the end.
    std::size_t lastWithRows = SIZE_MAX;
    for (std::size_t i = 0; i != SIZE_MAX && !read.bounds.empty(); i = read.nextPart[i])
        if (read.partRows[i] > 0)
            lastWithRows = i;
    if (lastWithRows != SIZE_MAX)
        keepFromSink(*read.parts[lastWithRows], static_cast<int>(read.partRows[lastWithRows] - 1));
    for (std::size_t i = 0; i != SIZE_MAX && !read.bounds.empty(); i = read.nextPart[i])
        sink.appendPart(*read.parts[i]);
    TSQLite3Connection::tableReaders().rangesCut += static_cast<int>(read.partsTaken - read.bounds.size());
    const std::int64_t total = read.rows.load();
    endResult();
    m_recordCount = total;
    m_row += static_cast<std::uint64_t>(total > 0 ? total - 1 : 0);
    ++TSQLite3Connection::tableReaders().tablesReadInParts;
    return true;
}
