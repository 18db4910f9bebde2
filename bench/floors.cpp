// The floors: SQLite's own loops over the same statements, on connections
// of their own, that the scenarios divide by.
#include "bench.h"

#include "data/sqldb_p.h"

namespace bench {

// ---- the floors ----

std::atomic<std::uint64_t> g_sink{0};

// Every byte of a value read, as showing it would.
inline std::uint64_t touch(const unsigned char *p, int n)
{
    std::uint64_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += p[i];
    return sum;
}

std::uint64_t textLoop(sqlite3 *db, const std::string &sql, std::int64_t *rows)
{
    sqlite3_stmt *stmt = nullptr;
    check(db, sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr), "prepare");
    const int columns = sqlite3_column_count(stmt);
    std::uint64_t sum = 0;
    std::int64_t n = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            const unsigned char *text = sqlite3_column_text(stmt, c);
            sum += touch(text, sqlite3_column_bytes(stmt, c));
        }
        ++n;
    }
    check(db, rc, "step");
    sqlite3_finalize(stmt);
    if (rows)
        *rows = n;
    return sum;
}

// ---- the floors a List divides by ----

// The copy floor's memory (CopyArena) is written once before it is timed
// and kept from run to run, as the list's store fills the pages of the list
// before it, so that no run pays the kernel for a page.

namespace {

// Steps stmt to its end, reading each value as the kind asks.
std::uint64_t stepOf(sqlite3 *db, sqlite3_stmt *stmt, FloorKind kind, CopyArena *arena)
{
    const int columns = sqlite3_column_count(stmt);
    std::uint64_t sum = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (kind == FloorKind::Step) {
            ++sum;
            continue;
        }
        for (int c = 0; c < columns; ++c) {
            sqlite3_value *v = sqlite3_column_value(stmt, c);
            switch (sqlite3_value_type(v)) {
            case SQLITE_INTEGER: {
                const sqlite3_int64 i = sqlite3_value_int64(v);
                sum += static_cast<std::uint64_t>(i);
                if (arena)
                    arena->put(&i, sizeof i);
                break;
            }
            case SQLITE_FLOAT: {
                const double d = sqlite3_value_double(v);
                std::uint64_t bits;
                std::memcpy(&bits, &d, sizeof bits);
                sum += bits;
                if (arena)
                    arena->put(&d, sizeof d);
                break;
            }
            case SQLITE_TEXT: {
                const unsigned char *text = sqlite3_value_text(v);
                const int n = sqlite3_value_bytes(v);
                sum += static_cast<std::uint64_t>(n) + (n > 0 ? text[0] : 0);
                if (arena)
                    arena->put(text, static_cast<std::size_t>(n));
                break;
            }
            case SQLITE_BLOB: {
                const void *blob = sqlite3_value_blob(v);
                const int n = sqlite3_value_bytes(v);
                sum += static_cast<std::uint64_t>(n);
                if (arena && n > 0)
                    arena->put(blob, static_cast<std::size_t>(n));
                break;
            }
            default:
                break;
            }
        }
    }
    check(db, rc, "step");
    return sum;
}

} // namespace

std::uint64_t floorLoop(sqlite3 *db, const std::string &sql, FloorKind kind, CopyArena *arena)
{
    sqlite3_stmt *stmt = prepare(db, sql);
    if (arena)
        arena->used = 0;
    const std::uint64_t sum = stepOf(db, stmt, kind, kind == FloorKind::Copy ? arena : nullptr);
    sqlite3_finalize(stmt);
    return sum;
}

// The floor on several threads: each with a connection of its own inside a
// read transaction, taking the List's own ranges of rowids from one queue.
std::uint64_t splitFloor(const std::vector<sqlite3 *> &dbs, const std::string &table,
                         const std::vector<std::pair<std::int64_t, std::int64_t>> &ranges, FloorKind kind,
                         std::vector<CopyArena> &arenas)
{
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> total{0};
    std::vector<std::thread> threads;
    const std::string sql = "SELECT * FROM \"" + table + "\" WHERE rowid BETWEEN ?1 AND ?2";
    for (std::size_t t = 0; t < dbs.size(); ++t)
        threads.emplace_back([&, t] {
            sqlite3 *db = dbs[t];
            exec(db, "BEGIN");
            sqlite3_stmt *stmt = prepare(db, sql);
            CopyArena *arena = kind == FloorKind::Copy ? &arenas[t] : nullptr;
            if (arena)
                arena->used = 0;
            std::uint64_t sum = 0;
            for (std::size_t i; (i = next.fetch_add(1)) < ranges.size();) {
                sqlite3_bind_int64(stmt, 1, ranges[i].first);
                sqlite3_bind_int64(stmt, 2, ranges[i].second);
                sum += stepOf(db, stmt, kind, arena);
                sqlite3_reset(stmt);
            }
            sqlite3_finalize(stmt);
            exec(db, "ROLLBACK");
            total += sum;
        });
    for (std::thread &t : threads)
        t.join();
    return total;
}

// A floor's connection is set up as the program sets up every connection
// to a file: against a hostile file (cell_size_check among it, which checks
// each page as it is read). No List may read without that, so a floor
// without it would be the floor of another job; the plain connection's
// copy floor is measured beside, for comparison.
sqlite3 *Bench::openFloor(const std::string &path, bool isPlain)
{
    sqlite3 *db = openFile(path, kFloorOpenFlags);
    m_floorDbs.push_back(db);
    if (!isPlain)
        guardAgainstTheFile(db);
    return db;
}

sqlite3 *Bench::floorConnection(const std::string &path, bool isPlain)
{
    const std::string key = (isPlain ? "plain:" : "") + path;
    for (auto &[p, db] : m_floorByPath)
        if (p == key)
            return db;
    sqlite3 *db = openFloor(path, isPlain);
    m_floorByPath.emplace_back(key, db);
    return db;
}

std::vector<sqlite3 *> Bench::splitConnections(const std::string &path, int threads, bool isPlain)
{
    auto &dbs = m_splitDbs[(isPlain ? "plain:" : "") + path];
    while (static_cast<int>(dbs.size()) < threads)
        dbs.push_back(openFloor(path, isPlain));
    return {dbs.begin(), dbs.begin() + threads};
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

Bench::Floors Bench::measure(const std::string &path, const std::string &table, int threads, bool withText,
                             const std::function<double()> &ours)
{
    sqlite3 *db = floorConnection(path);
    sqlite3 *plain = floorConnection(path, true);
    const std::string sql = "SELECT * FROM \"" + table + "\"";
    std::vector<sqlite3 *> split, plainSplit;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    if (threads > 1) {
        split = splitConnections(path, threads);
        plainSplit = splitConnections(path, threads, true);
        // Cut at the table's tree's keys, by the code that cuts the List's
        // ranges, eight a thread.
        ranges = TSQLite3Connection::rowidRanges(db, table, threads * TSQLite3Connection::kRangesPerReader);
    }
    if (m_arenas.size() < static_cast<std::size_t>(threads))
        m_arenas.resize(static_cast<std::size_t>(threads));
    // The floors run on the work thread, where ours run SQLite, while the
    // window's thread waits as it waits for ours: on this machine one thread
    // may run slower than another for seconds, and that must not decide a
    // ratio. On several threads they start their own, as ours do.
    const auto onTheWorkThread = [](const std::function<void()> &loop) {
        return seconds([&] {
            const LongWork work;
            runAside(loop);
        });
    };
    const auto floorOf = [&](FloorKind kind, bool isPlain = false) {
        if (threads > 1)
            return seconds([&] { g_sink += splitFloor(isPlain ? plainSplit : split, table, ranges, kind, m_arenas); });
        return onTheWorkThread([&] { g_sink += floorLoop(isPlain ? plain : db, sql, kind, &m_arenas[0]); });
    };
    // One pass of each first: the file into the page cache, the copy
    // floor's memory written, the lists' and SQLite's first allocations out
    // of the way.
    textLoop(db, sql);
    floorOf(FloorKind::Copy);
    floorOf(FloorKind::Copy, true);
    // A short scenario is run more often, so that a moment's noise on the
    // machine cannot decide its median: at least four seconds of it, as
    // long as a run again takes, or the copy floor where that is less (the
    // first runs of a size also map the list's memory, and can take four
    // times as long).
    ours();
    const double once = std::min(ours(), floorOf(FloorKind::Copy));
    const int runs = std::clamp(static_cast<int>(4.0 / std::max(once, 1e-6)), m_sizes.runs, 60);
    std::vector<double> text, bare, typed, copy, plainCopy, mine, faults;
    for (int r = 0; r < runs; ++r) {
        if (withText)
            text.push_back(onTheWorkThread([&] { g_sink += textLoop(db, sql); }));
        bare.push_back(floorOf(FloorKind::Step));
        typed.push_back(floorOf(FloorKind::Typed));
        copy.push_back(floorOf(FloorKind::Copy));
        plainCopy.push_back(floorOf(FloorKind::Copy, true));
        const long before = minorFaults();
        mine.push_back(ours());
        faults.push_back(static_cast<double>(minorFaults() - before));
        std::fprintf(stderr, "  run %d: text %.1f ms, step %.1f ms, typed %.1f ms, copy %.1f ms (plain %.1f ms, "
                     "%d thread%s), ours %.1f ms, %.0f minor faults\n", r + 1, withText ? text.back() * 1e3 : 0.0,
                     bare.back() * 1e3, typed.back() * 1e3, copy.back() * 1e3, plainCopy.back() * 1e3, threads,
                     threads > 1 ? "s" : "", mine.back() * 1e3, faults.back());
    }
    Floors f;
    f.threads = threads;
    f.text = withText ? least(text) : 0;
    f.bare = least(bare);
    f.typed = least(typed);
    f.copy = least(copy);
    f.plainCopy = least(plainCopy);
    f.ours = least(mine);
    f.overText = withText ? pairedRatio(mine, text) : 0;
    f.overBare = pairedRatio(mine, bare);
    f.overTyped = pairedRatio(mine, typed);
    f.overCopy = pairedRatio(mine, copy);
    f.overPlainCopy = pairedRatio(mine, plainCopy);
    f.faults = median(faults);
    return f;
}

} // namespace bench
