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
#include "store/rowsink.h"
#include "data/readerthreads_p.h"
#include "data/tableranges_p.h"

#include <algorithm>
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

int readerCount()
{
    const int wanted = TSQLite3Connection::tableReaders().count;
    if (wanted > 0)
        return std::min(wanted, kMostReaders);
    // One core stays for the window's thread.
    return std::clamp(TSQLite3Connection::coresToUse() - 1, 1, kMostReaders);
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
// the count of rows for the progress line, and how they ended. The readers
// begin their transactions while the ranges are cut; they take none before
// isCut.
struct PartsRead {
    std::vector<Range> ranges;
    std::vector<std::unique_ptr<RowSink>> parts; // one for each range; a run's rows go into its first range's
    std::vector<std::int64_t> partRows;          // the rows each holds
    std::vector<Run> runs;                       // under mutex
    alignas(64) std::atomic<bool> isStopping{false}; // the user's stop, or another reader's failure
    alignas(64) std::atomic<std::int64_t> rows{0};
    std::mutex mutex;
    std::condition_variable cut;  // isCut or isStopping became true
    bool isCut = false;           // the ranges, parts and runs are in place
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

// One reader: ranges from the queue, until none is left, inside one read
// transaction of its connection.
void readRanges(sqlite3 *db, TSQLite3Connection::ReaderStatement &kept, const std::string &sql, int columns,
                PartsRead &read, std::size_t run)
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
            {
                std::unique_lock lock(read.mutex);
                read.cut.wait(lock, [&] { return read.isCut || read.isStopping.load(); });
            }
            std::vector<CellValue> cells(static_cast<std::size_t>(columns));
            const ColumnValues values{statement};
            std::size_t i = 0, into = 0;
            while (!read.isStopping && read.take(run, i, into)) {
                sqlite3_bind_int64(statement, 1, read.ranges[i].first);
                sqlite3_bind_int64(statement, 2, read.ranges[i].last);
                RowSink &part = *read.parts[into];
                // A list's store codes each value into its row as it is read.
                auto *const store = dynamic_cast<ListStore *>(&part);
                // Counted here and told the others now and then: a count that
                // every reader wrote on each row would go back and forth
                // between their cores.
                std::int64_t rows = 0, told = 0;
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
                sqlite3_reset(statement);
            }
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
    // while this thread looks at the table and cuts its ranges. The user's
    // connection holds its read lock meanwhile, and while they read: no
    // other program can commit a change, so the readers see the file as it
    // does.
    PartsRead read;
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
    if (!readsLikeAReader(db, running, table))
        return false;
    const int ranges = readers * TSQLite3Connection::kRangesPerReader;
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
    {
        const std::lock_guard lock(read.mutex);
        read.isCut = true;
    }
    read.cut.notify_all();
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
