// The floors: SQLite's own loops over the same statements, on connections
// of their own, that the scenarios divide by.
#include "bench.h"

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

std::uint64_t stepLoop(sqlite3 *db, const std::string &sql)
{
    sqlite3_stmt *stmt = nullptr;
    check(db, sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr), "prepare");
    const int columns = sqlite3_column_count(stmt);
    std::uint64_t sum = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                sum += static_cast<std::uint64_t>(sqlite3_column_int64(stmt, c));
                break;
            case SQLITE_FLOAT: {
                const double d = sqlite3_column_double(stmt, c);
                std::uint64_t bits;
                std::memcpy(&bits, &d, sizeof bits);
                sum += bits;
                break;
            }
            case SQLITE_TEXT: {
                const unsigned char *text = sqlite3_column_text(stmt, c);
                sum += touch(text, sqlite3_column_bytes(stmt, c));
                break;
            }
            case SQLITE_BLOB: {
                const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(stmt, c));
                sum += touch(bytes, sqlite3_column_bytes(stmt, c));
                break;
            }
            default:
                break;
            }
        }
    }
    check(db, rc, "step");
    sqlite3_finalize(stmt);
    return sum;
}


sqlite3 *Bench::floorConnection(const std::string &path)
{
    for (auto &[p, db] : m_floorByPath)
        if (p == path)
            return db;
    sqlite3 *db = openFile(path, kFloorOpenFlags);
    m_floorDbs.push_back(db);
    m_floorByPath.emplace_back(path, db);
    return db;
}

Bench::Floors Bench::measure(const std::string &path, const std::string &sql, bool withStepFloor,
                             const std::function<double()> &ours)
{
    sqlite3 *db = floorConnection(path);
    std::vector<double> text, step, mine;
    // One pass of each first: the file into the page cache, the lists' and
    // SQLite's first allocations out of the way.
    textLoop(db, sql);
    // A short scenario is run more often, so that a moment's noise on the
    // machine cannot decide its median: at least four seconds of it.
    const double once = ours();
    const int runs = std::clamp(static_cast<int>(4.0 / std::max(once, 1e-6)), m_sizes.runs, 60);
    // The floors run on the work thread, where ours run SQLite, while the
    // window's thread waits as it waits for ours: on this machine one thread
    // may run slower than another for seconds, and that must not decide a
    // ratio.
    const auto onTheWorkThread = [](const std::function<void()> &loop) {
        return seconds([&] {
            const LongWork work;
            runAside(loop);
        });
    };
    for (int r = 0; r < runs; ++r) {
        text.push_back(onTheWorkThread([&] { g_sink += textLoop(db, sql); }));
        if (withStepFloor)
            step.push_back(onTheWorkThread([&] { g_sink += stepLoop(db, sql); }));
        mine.push_back(ours());
        std::fprintf(stderr, "  run %d: text floor %.1f ms, step floor %.1f ms, ours %.1f ms\n", r + 1,
                     text.back() * 1e3, withStepFloor ? step.back() * 1e3 : 0.0, mine.back() * 1e3);
    }
    Floors f;
    f.text = least(text);
    f.step = withStepFloor ? least(step) : 0;
    f.ours = least(mine);
    f.overText = pairedRatio(mine, text);
    f.overStep = withStepFloor ? pairedRatio(mine, step) : 0;
    return f;
}

} // namespace bench
