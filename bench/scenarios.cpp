// velotab-bench: how close "List", "Run" and "Find" come to SQLite's own
// speed, what a filled list costs in memory, and what painting it costs.
//
//   velotab-bench [--quick] [--wall] [--runs N] [--remake]
//                 [--profile list|run|large|parts|reals|mixed|wide|open|copy|save]
//
// It makes its databases in the temporary folder's velotab-bench-cache (the
// same bytes on every run, so they are kept for the next; --remake writes
// them anew), drives the real form offscreen and prints one table, then, as
// its last line, "worst: F (figure)", where F is the worst figure over its
// target: F <= 1 means every target holds. --quick takes a tenth of the
// rows, for a look while working; the figures of record are those of a full
// run. --profile runs only our side of one scenario, for perf or callgrind.
//
// Besides the narrow table of short values there is real data's harder
// kind: a real column of full precision and every magnitude, and a mixed
// table of long texts, NULLs, blobs and integers at the ends of their range.
//
// Each timed figure is the median of several runs, taken on the same file
// with a warm page cache, the floor and ours alternating. A floor is a bare
// C++ loop over the same statement on a connection of its own:
//   text floor  sqlite3_column_text/_bytes of every column, every byte read:
//               what showing a result the naive way costs;
//   step floor  every value in its own type (_int64, _double, _text), no
//               conversion to text: what reading the result costs at least.
// "Ours" is the handler called as the button would call it, plus the event
// loop's pass that brings the view up to the filled list — the user waits
// for both. Each run replaces the list that the run before left, as listing
// a table again does; the first listing, into an empty list, is shown as a
// note at the largest size (it asks the kernel for every page anew).
#include "data/globals.h"
#include "data/sqldb.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control_p.h"
#include "platform/dialoghost.h"
#include "store/liststore.h"
#include "platform/longwork.h"
#include "platform/runloop.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QEventLoop>
#include <QHeaderView>
#include <QImage>
#include <QInputDevice>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- sizes ----

struct Sizes {
    int listRows = 1'000'000;     // "List", "Run", memory, paint
    int scaleSmall = 100'000;     // scale: the small end
    int scaleLarge = 10'000'000;  // scale: the large end; also "List" and memory at that size
    int realRows = 1'000'000;     // "List" of full-precision reals
    int mixedRows = 300'000;      // "List" of the mixed table
    int wideRows = 100'000;       // wide: rows of 100 columns
    int tables = 10'000;          // open: tables
    int views = 1'000;            // open: views
    int paintSmall = 100;         // paint: the small list
    int replacing = 3;            // memory: the list that replaces the largest one
    int runs = 5;
    std::string profile;          // one scenario's own runs only, for a profiler
};

constexpr int kWideColumns = 100;

std::string count(long long n)
{
    if (n >= 1'000'000 && n % 1'000'000 == 0)
        return std::to_string(n / 1'000'000) + "M";
    if (n >= 1'000 && n % 1'000 == 0)
        return std::to_string(n / 1'000) + "k";
    return std::to_string(n);
}

// A benchmark that measured the wrong thing must not print a figure.
// The narrow table of n rows.
std::string tableName(long long n)
{
    std::string name = count(n);
    name.insert(name.begin(), 't');
    return name;
}

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what);
}

void check(sqlite3 *db, int rc, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

// ---- the databases ----

// A fixed sequence, so that every run measures the same bytes.
class Lcg {
public:
    std::uint32_t next()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(m_state >> 33);
    }
    std::uint64_t next64() { return static_cast<std::uint64_t>(next()) << 32 | next(); }
    double unit() { return static_cast<double>(next64() >> 11) * 0x1p-53; } // in [0, 1)

private:
    std::uint64_t m_state = 0x5eed;
};

const char *const kNames[] = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen",
                              "ibis", "jay", "kiwi", "lark", "mole", "newt", "owl", "puma"};

// One row's values: the integer key, a short text, a real, a text of 15 letters.
struct RowValues {
    const char *name;
    double amount;
    char note[16];
};

RowValues rowValues(Lcg &rng)
{
    RowValues v{};
    v.name = kNames[rng.next() % 16];
    v.amount = static_cast<double>(rng.next() % 10'000'000) / 100.0; // a price: up to 99999.99
    for (int i = 0; i < 15; ++i)
        v.note[i] = static_cast<char>('a' + rng.next() % 26);
    v.note[15] = '\0';
    return v;
}

// A real as measurements and computations leave them: quotients, averages,
// values of 13 digits, roots and logarithms, tiny and huge magnitudes, whole
// numbers stored as reals, and any bit pattern a double can hold. A quarter
// are negative. Most need 16 or 17 digits to be told apart.
double fullPrecisionReal(Lcg &rng)
{
    double v = 0;
    switch (rng.next() % 20) {
    case 0: case 1: case 2: case 3: case 4: // a rate: a count over a count
        v = static_cast<double>(rng.next() % 100'000 + 1) / static_cast<double>(rng.next() % 997 + 3);
        break;
    case 5: case 6: { // an average of a few readings of two places
        const int n = static_cast<int>(rng.next() % 9) + 3;
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += static_cast<double>(rng.next() % 100'000) / 100.0;
        v = sum / n;
        break;
    }
    case 7: case 8: case 9: // a reading of 13 significant digits, 1e-4 to 1e8
        v = static_cast<double>(rng.next64() % 9'000'000'000'000ULL + 1'000'000'000'000ULL) /
            std::pow(10.0, static_cast<double>(rng.next() % 13 + 4));
        break;
    case 10: case 11: // a root or a logarithm
        v = rng.next() % 2 ? std::sqrt(static_cast<double>(rng.next() % 1'000'000))
                           : std::log(static_cast<double>(rng.next() % 1'000'000 + 2));
        break;
    case 12: case 13: // tiny: 1e-5 down to 1e-300
        v = (1 + 9 * rng.unit()) * std::pow(10.0, -static_cast<double>(rng.next() % 296 + 5));
        break;
    case 14: case 15: // huge: 1e15 up to 1e300
        v = (1 + 9 * rng.unit()) * std::pow(10.0, static_cast<double>(rng.next() % 286 + 15));
        break;
    case 16: case 17: // a whole number stored as a real
        v = rng.next() % 4 ? static_cast<double>(rng.next() % 1'000'000)
                           : static_cast<double>(rng.next64() % 9'007'199'254'740'992ULL);
        break;
    default: { // any finite bit pattern, subnormals included
        std::uint64_t bits;
        do {
            bits = rng.next64();
            std::memcpy(&v, &bits, sizeof v);
        } while (!std::isfinite(v));
        return v;
    }
    }
    return rng.next() % 4 == 0 ? -v : v;
}

void exec(sqlite3 *db, const std::string &sql)
{
    check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str());
}

sqlite3 *openFile(const std::string &path, int flags)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        fail(path + ": " + message);
    }
    return db;
}

sqlite3 *beginWriting(const std::string &path)
{
    sqlite3 *db = openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
    return db;
}

void endWriting(sqlite3 *db)
{
    exec(db, "COMMIT");
    sqlite3_close(db);
}

sqlite3_stmt *prepare(sqlite3 *db, const std::string &sql)
{
    sqlite3_stmt *stmt = nullptr;
    check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), sql.c_str());
    return stmt;
}

void stepOnce(sqlite3 *db, sqlite3_stmt *stmt)
{
    check(db, sqlite3_step(stmt), "insert");
    sqlite3_reset(stmt);
}

constexpr const char *kRowColumns = "(id INTEGER PRIMARY KEY, name TEXT, amount REAL, note TEXT)";

// The narrow table of the largest size; the smaller ones are its first rows.
void makeRowsDatabase(const std::string &path, const Sizes &sizes)
{
    sqlite3 *db = beginWriting(path);
    const std::string big = tableName(sizes.scaleLarge);
    exec(db, "CREATE TABLE " + big + " " + kRowColumns);
    sqlite3_stmt *insert = prepare(db, "INSERT INTO " + big + " VALUES (?1, ?2, ?3, ?4)");
    Lcg rng;
    for (int i = 1; i <= sizes.scaleLarge; ++i) {
        const RowValues v = rowValues(rng);
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_text(insert, 2, v.name, -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, v.amount);
        sqlite3_bind_text(insert, 4, v.note, 15, SQLITE_STATIC);
        stepOnce(db, insert);
    }
    sqlite3_finalize(insert);
    for (int n : {sizes.listRows, sizes.scaleSmall, sizes.paintSmall, sizes.replacing}) {
        const std::string name = tableName(n);
        if (name == big)
            continue;
        exec(db, "CREATE TABLE IF NOT EXISTS " + name + " " + kRowColumns);
        exec(db, "INSERT INTO " + name + " SELECT * FROM " + big + " WHERE id <= " + std::to_string(n));
    }
    endWriting(db);
}

// The narrow table's shape, its real column full-precision values.
void makeRealsDatabase(const std::string &path, const Sizes &sizes)
{
    sqlite3 *db = beginWriting(path);
    exec(db, std::string("CREATE TABLE reals ") + kRowColumns);
    sqlite3_stmt *insert = prepare(db, "INSERT INTO reals VALUES (?1, ?2, ?3, ?4)");
    Lcg rng;
    for (int i = 1; i <= sizes.realRows; ++i) {
        const RowValues v = rowValues(rng);
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_text(insert, 2, v.name, -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, fullPrecisionReal(rng));
        sqlite3_bind_text(insert, 4, v.note, 15, SQLITE_STATIC);
        stepOnce(db, insert);
    }
    sqlite3_finalize(insert);
    endWriting(db);
}

// What a table of a working database holds besides: titles and free text of
// 0 to 300 bytes (some of it beyond ASCII), NULLs in every column but the
// key, blobs, integers out at both ends of their range and prices.
void makeMixedDatabase(const std::string &path, const Sizes &sizes)
{
    static const char *const kWords[] = {"the", "ride", "went", "over", "a", "long", "hill", "and", "back",
                                         "café", "Grüße", "日本", "north", "road", "wet", "fast", "slow",
                                         "chain", "brake", "tyre", "—", "42", "km", "(late)"};
    constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
    sqlite3 *db = beginWriting(path);
    exec(db, "CREATE TABLE mixed (id INTEGER PRIMARY KEY, title TEXT, body TEXT, data BLOB, big INTEGER, amount REAL)");
    sqlite3_stmt *insert = prepare(db, "INSERT INTO mixed VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Lcg rng;
    std::string text;
    unsigned char bytes[64];
    // Words up to `length` bytes, cut at a character's start.
    auto words = [&](std::size_t length) {
        text.clear();
        while (text.size() < length) {
            if (!text.empty())
                text += ' ';
            text += kWords[rng.next() % kWordCount];
        }
        std::size_t n = std::min(text.size(), length);
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
        text.resize(n);
        return text;
    };
    for (int i = 1; i <= sizes.mixedRows; ++i) {
        sqlite3_bind_int64(insert, 1, i);
        for (int c = 2; c <= 6; ++c)
            sqlite3_bind_null(insert, c);
        if (rng.next() % 10 != 0) {
            const std::string t = words(rng.next() % 41);
            sqlite3_bind_text(insert, 2, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        }
        if (rng.next() % 7 != 0) {
            const std::string t = words(rng.next() % 301);
            sqlite3_bind_text(insert, 3, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        }
        if (rng.next() % 3 == 0) {
            const int n = static_cast<int>(rng.next() % 65);
            for (int b = 0; b < n; ++b)
                bytes[b] = static_cast<unsigned char>(rng.next());
            sqlite3_bind_blob(insert, 4, bytes, n, SQLITE_TRANSIENT);
        }
        switch (rng.next() % 5) {
        case 0: sqlite3_bind_int64(insert, 5, INT64_MIN + rng.next() % 1000); break;
        case 1: sqlite3_bind_int64(insert, 5, INT64_MAX - rng.next() % 1000); break;
        case 2: sqlite3_bind_int64(insert, 5, -static_cast<std::int64_t>(rng.next() % 100'000)); break;
        case 3: sqlite3_bind_int64(insert, 5, static_cast<std::int64_t>(rng.next64() >> 1)); break;
        default: break; // NULL
        }
        if (rng.next() % 4 != 0)
            sqlite3_bind_double(insert, 6, static_cast<double>(rng.next() % 10'000'000) / 100.0);
        stepOnce(db, insert);
    }
    sqlite3_finalize(insert);
    endWriting(db);
}

// 100 columns that repeat the narrow table's four kinds of value.
void makeWideDatabase(const std::string &path, const Sizes &sizes)
{
    sqlite3 *db = beginWriting(path);
    const char *const types[] = {"INTEGER", "TEXT", "REAL", "TEXT"};
    std::string create = "CREATE TABLE w (c0 INTEGER PRIMARY KEY";
    std::string insertSql = "INSERT INTO w VALUES (?";
    for (int c = 1; c < kWideColumns; ++c) {
        create += ", c" + std::to_string(c) + " " + types[c % 4];
        insertSql += ", ?";
    }
    exec(db, create + ")");
    sqlite3_stmt *insert = prepare(db, insertSql + ")");
    Lcg rng;
    for (int i = 1; i <= sizes.wideRows; ++i) {
        sqlite3_bind_int64(insert, 1, i);
        for (int c = 1; c < kWideColumns; c += 4) {
            const RowValues v = rowValues(rng);
            sqlite3_bind_text(insert, c + 1, v.name, -1, SQLITE_TRANSIENT);
            if (c + 1 < kWideColumns)
                sqlite3_bind_double(insert, c + 2, v.amount);
            if (c + 2 < kWideColumns)
                sqlite3_bind_text(insert, c + 3, v.note, 15, SQLITE_TRANSIENT);
            if (c + 3 < kWideColumns)
                sqlite3_bind_int64(insert, c + 4, rng.next() % 1'000'000);
        }
        stepOnce(db, insert);
    }
    sqlite3_finalize(insert);
    endWriting(db);
}

void makeSchemaDatabase(const std::string &path, const Sizes &sizes)
{
    sqlite3 *db = beginWriting(path);
    char sql[160];
    for (int i = 0; i < sizes.tables; ++i) {
        std::snprintf(sql, sizeof sql, "CREATE TABLE tab%05d (id INTEGER PRIMARY KEY, name TEXT, amount REAL)", i);
        exec(db, sql);
    }
    for (int i = 0; i < sizes.views; ++i) {
        std::snprintf(sql, sizeof sql, "CREATE VIEW view%04d AS SELECT id, name FROM tab%05d", i, i);
        exec(db, sql);
    }
    endWriting(db);
}

// The databases are written without syncing, for speed; their pages then go
// to the disk in the background, which must not happen during a measurement.
void flushToDisk(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0)
        fail("cannot flush " + path);
    ::close(fd);
}

// The databases are the same bytes on every run, and the largest take a
// while to write, so they are kept between runs in the temporary folder,
// under a name that says what they hold; bump kDataVersion when a maker
// changes what it writes. A file is renamed into place only once complete.
constexpr int kDataVersion = 2;

std::string cachedDatabase(const std::string &dir, const std::string &name,
                           const std::function<void(const std::string &)> &make)
{
    const std::string path = dir + "/" + name + "-v" + std::to_string(kDataVersion) + ".sqlite";
    if (std::filesystem::exists(path))
        return path;
    std::fprintf(stderr, "making %s ...\n", path.c_str());
    const std::string partial = path + ".partial";
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    make(partial);
    flushToDisk(partial);
    std::filesystem::rename(partial, path);
    return path;
}

// ---- the floors ----

// A floor's connection is opened as the program opens its own (read-write,
// without a per-connection mutex), so a floor pays no lock that we skip.
constexpr int kFloorOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

std::atomic<std::uint64_t> g_sink{0}; // keeps the floors' reads from being optimised away

// Every byte of a value read, as showing it would.
inline std::uint64_t touch(const unsigned char *p, int n)
{
    std::uint64_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += p[i];
    return sum;
}

std::uint64_t textLoop(sqlite3 *db, const std::string &sql, std::int64_t *rows = nullptr)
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

// ---- timing and memory ----

// Time is the process's CPU time by default: the window's thread and the
// work thread that runs SQLite and the fill for it, with the kernel's page
// faults on their behalf; the floors run on one thread. Other programs on the
// machine do not stretch it. On an idle machine it equals the wall-clock
// time, which --wall measures.
bool g_isWallClock = false;

double now()
{
    timespec t{};
    clock_gettime(g_isWallClock ? CLOCK_MONOTONIC : CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const std::function<void()> &work)
{
    const double start = now();
    work();
    return now() - start;
}

// The least time of the runs: what is left once the machine's other work,
// which only ever adds time, is taken out.
double least(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

double median(std::vector<double> v);

// A ratio of two measures taken turn about: the median, over the runs, of
// each run's ours over the base run beside it. On this machine the speed
// changes for seconds at a time; a run and the base run next to it share
// the same moment.
double pairedRatio(const std::vector<double> &ours, const std::vector<double> &base)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < base.size(); ++i)
        ratios.push_back(ours[i] / base[i]);
    return median(ratios);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::optional<std::size_t> peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return std::nullopt;
}

// Sets the kernel's high-water mark of resident memory back to what is
// resident now; false where the kernel does not offer that.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// Measures the peak resident memory while work runs: the kernel's mark where
// it can be reset, otherwise a thread that samples every half millisecond.
std::size_t peakDuring(const std::function<void()> &work)
{
    if (resetPeak()) {
        const auto before = peakResidentBytes();
        if (before && *before <= residentBytes() + (64u << 10)) {
            work();
            return std::max(*peakResidentBytes(), residentBytes());
        }
    }
    std::atomic<bool> done{false};
    std::atomic<std::size_t> peak{residentBytes()};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), residentBytes());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    work();
    done = true;
    sampler.join();
    return std::max(peak.load(), residentBytes());
}

// ---- the form ----

class Answers : public DialogAnswerer {
public:
    std::string path;
    int messageBox(const MessageBoxCall &call) override { fail("unexpected message box: " + call.text); }
    std::optional<std::string> fileDialog(const FileDialogCall &) override { return path; }
};

void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// The wait the user sees after a handler: the posted sync, layout and paint.
void viewCatchesUp()
{
    QApplication::processEvents();
    QApplication::processEvents();
}

void chooseFromRowMenu(QTableView *view, const QString &item);

class Bench {
public:
    Bench(const Sizes &sizes, std::string dir) : m_sizes(sizes), m_dir(std::move(dir))
    {
        setDialogAnswerer(&m_answers);
        // Every figure but those of the List in parts is of one reader.
        TSQLite3Connection::tableReaders().count = 1;
        NEWFORM1(FORM1, nullptr);
        FORM1->FORM->SETVISIBLE(true);
        settle();
    }
    ~Bench()
    {
        settle();
        FORM1->FORM->FREE();
        FORM1 = nullptr;
        releaseDataAccess();
        settle();
        setDialogAnswerer(nullptr);
        for (sqlite3 *db : m_floorDbs)
            sqlite3_close(db);
    }

    void run();

private:
    struct Figure {
        std::string scenario;
        std::string measure;
        std::string floorText; // the floor (or the reference), as printed
        std::string oursText;
        double ratio;
        double target; // 0: shown for comparison only
    };
    // A figure against the two floors of the statement on that file.
    struct Floors {
        double text = 0, step = 0, ours = 0; // the least of the runs
        double overText = 0, overStep = 0;  // ours over each floor, run by run: their median
    };

    // The scenarios, each adding its figures.
    void memoryOfList(const std::string &db, const std::string &table, int rows, const std::string &label);
    void memoryOfLargestList();
    Floors listOf(const std::string &db, const std::string &table, int rows, int columns, const std::string &label,
                  double textTarget, double stepTarget);
    void runOfList();
    void scale(const Floors &small, const Floors &large);
    void paint();
    void open();
    void dataOut();
    void listInParts();

    void makeDatabases();
    void profile(const std::string &what);
    std::string databaseOf(const std::string &what);

    sqlite3 *floorConnection(const std::string &path);
    void openDatabase(const std::string &path);
    void prepareList(TControl *list);
    void selectObject(const std::string &name);
    void showTable(const std::string &name);
    double listTable(const std::string &name, int rows, int columns);
    double runQuery(const std::string &sql, int rows);
    QTableView *viewOf(TControl *list) const { return static_cast<QTableView *>(qtWidget(list)); }
    double paintBottom(int renders);
    void longWork(const std::string &rowsDb);
    void add(Figure f) { m_figures.push_back(std::move(f)); }
    void print() const;
    Floors measure(const std::string &path, const std::string &sql, bool withStepFloor,
                   const std::function<double()> &ours);

    Sizes m_sizes;
    std::string m_dir;            // where the databases are kept between runs
    std::string m_rowsDb, m_realsDb, m_mixedDb, m_wideDb, m_schemaDb;
    Answers m_answers;
    std::vector<sqlite3 *> m_floorDbs;
    std::vector<std::pair<std::string, sqlite3 *>> m_floorByPath;
    std::vector<Figure> m_figures;
    std::vector<Figure> m_memory; // shown after the timings
    std::vector<std::string> m_notes;
};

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

void Bench::openDatabase(const std::string &path)
{
    m_answers.path = path;
    FORM1->BUTTON1CLICK(FORM1->BUTTON1);
    settle();
    if (!CONNECT)
        fail("\"Find\" could not open " + path);
}

// An empty list with its memory handed back, so each run starts alike.
void Bench::prepareList(TControl *list)
{
    list->CLEAR();
    settle();
    malloc_trim(0);
}

void Bench::selectObject(const std::string &name)
{
    TControl *list = FORM1->LISTTBL;
    for (int r = 0; r < list->LVCOUNT(); ++r)
        if (list->LVGETITEMTEXT(r, 0) == name) {
            list->LVSETITEMSTATE(r, LVIS_SELECTED, LVIS_SELECTED);
            return;
        }
    fail("no object " + name + " in the table list");
}

// "List" as the user taps it, into whatever the viewer holds.
void Bench::showTable(const std::string &name)
{
    selectObject(name);
    FORM1->BUTTON7CLICK(FORM1->BUTTON7);
    viewCatchesUp();
}

double Bench::listTable(const std::string &name, int rows, int columns)
{
    selectObject(name);
    const double t = seconds([] {
        FORM1->BUTTON7CLICK(FORM1->BUTTON7);
        viewCatchesUp();
    });
    if (FORM1->LISTBROW->LVCOUNT() != rows || FORM1->LISTBROW->LVCOLCOUNT() != columns)
        fail("\"List\" of " + name + " gave " + std::to_string(FORM1->LISTBROW->LVCOUNT()) + " rows");
    if (viewOf(FORM1->LISTBROW)->model()->rowCount() != rows)
        fail("the viewer did not catch up with the list");
    return t;
}

double Bench::runQuery(const std::string &sql, int rows)
{
    FORM1->SQLCMD->SETCAPTION(sql);
    const double t = seconds([] {
        FORM1->BUTTON2CLICK(FORM1->BUTTON2);
        viewCatchesUp();
    });
    if (FORM1->LISTDATA->LVCOUNT() != rows)
        fail("\"Run\" of " + sql + " gave " + std::to_string(FORM1->LISTDATA->LVCOUNT()) + " rows");
    return t;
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

std::string ms(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ms", s * 1000);
    return buf;
}

std::string mib(double bytes)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return buf;
}

std::string nsPerRow(double s, int rows)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ns/row", s * 1e9 / rows);
    return buf;
}

double Bench::paintBottom(int renders)
{
    QTableView *view = viewOf(FORM1->LISTBROW);
    QWidget *viewport = view->viewport();
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    double total = 0;
    for (int i = 0; i < renders; ++i) {
        view->scrollToTop();
        settle();
        total += seconds([&] {
            view->scrollToBottom();
            viewport->render(&image);
        });
    }
    if (view->verticalScrollBar()->value() != view->verticalScrollBar()->maximum())
        fail("the viewer did not scroll to its last row");
    return total / renders;
}

void Bench::makeDatabases()
{
    const Sizes &z = m_sizes;
    const auto sized = [](const char *kind, long long n) { return std::string(kind) + "-" + count(n); };
    m_rowsDb = cachedDatabase(m_dir, sized("rows", z.scaleLarge) + "-" + count(z.listRows) + "-" +
                                         count(z.scaleSmall) + "-" + count(z.paintSmall) + "-" + count(z.replacing),
                              [&](const std::string &p) { makeRowsDatabase(p, z); });
    m_realsDb = cachedDatabase(m_dir, sized("reals", z.realRows), [&](const std::string &p) { makeRealsDatabase(p, z); });
    m_mixedDb = cachedDatabase(m_dir, sized("mixed", z.mixedRows), [&](const std::string &p) { makeMixedDatabase(p, z); });
    m_wideDb = cachedDatabase(m_dir, sized("wide", z.wideRows), [&](const std::string &p) { makeWideDatabase(p, z); });
    m_schemaDb = cachedDatabase(m_dir, sized("schema", z.tables) + "-" + count(z.views),
                                [&](const std::string &p) { makeSchemaDatabase(p, z); });
}

// Rows and nothing else: what a QTableView holds for each row of its model
// by itself, which is Qt's row header (an item of each row, kept even while
// the header is hidden).
class RowsOnlyModel : public QAbstractTableModel {
public:
    explicit RowsOnlyModel(int rows) : m_rows(rows) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex &, int) const override { return {}; }

private:
    int m_rows;
};

double viewBytesPerRow(int rows)
{
    QTableView view;
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.resize(236, 200);
    RowsOnlyModel one(1), model(rows);
    view.setModel(&one); // the view's first paint is not the rows'
    view.show();
    settle();
    malloc_trim(0);
    const std::size_t before = residentBytes();
    view.setModel(&model);
    settle();
    return static_cast<double>(residentBytes() - before) / rows;
}

// Memory of one filled list: what the process holds more than before, what
// the store counts, and the peak while filling. It comes first, before any
// list of that size has been shown. SQLite's page cache and the viewer's
// first paint are made beforehand; they are not the list's.
void Bench::memoryOfList(const std::string &db, const std::string &table, int rows, const std::string &label)
{
    std::fprintf(stderr, "%s ...\n", label.c_str());
    // The viewer's first paint and SQLite's page cache come beforehand.
    openDatabase(m_rowsDb);
    listTable(tableName(m_sizes.paintSmall), m_sizes.paintSmall, 4);
    prepareList(FORM1->LISTBROW);
    openDatabase(db);
    runQuery("select count(*) from " + table, 1);
    prepareList(FORM1->LISTDATA);
    selectObject(table);
    const std::size_t before = residentBytes();
    const std::size_t peak = peakDuring([] {
        FORM1->BUTTON7CLICK(FORM1->BUTTON7);
        viewCatchesUp();
    });
    const std::size_t after = residentBytes();
    if (FORM1->LISTBROW->LVCOUNT() != rows)
        fail("\"List\" of " + table + " gave " + std::to_string(FORM1->LISTBROW->LVCOUNT()) + " rows");
    const ListStore &store = FORM1->LISTBROW->store();
    const double text = static_cast<double>(store.textBytes());
    const double held = static_cast<double>(after - before);
    const double storeHeld = static_cast<double>(store.residentBytes());
    char note[200];
    std::snprintf(note, sizeof note, "%s: %.1f bytes a row beyond the text; a bare QTableView of as many rows holds "
                  "%.1f bytes a row", label.c_str(), (held - text) / rows, viewBytesPerRow(rows));
    m_notes.push_back(note);
    m_memory.push_back({label, "resident held / text bytes", mib(text), mib(held), held / text, 1.35});
    m_memory.push_back({label, "store in memory / text bytes", mib(text), mib(storeHeld), storeHeld / text, 1.0});
    m_memory.push_back({label, "peak in fill / held after", mib(held), mib(static_cast<double>(peak - before)),
                        static_cast<double>(peak - before) / held, 1.1});
}

// The largest list, shown where a few rows were, then replaced by a few
// rows again, all through "List" as the user taps it: what it holds, and
// what the process keeps once it is gone. Nothing here trims the heap; what
// goes back goes back by itself.
void Bench::memoryOfLargestList()
{
    const Sizes &z = m_sizes;
    const std::string large = tableName(z.scaleLarge);
    const std::string few = tableName(z.replacing);
    std::fprintf(stderr, "memory %s ...\n", count(z.scaleLarge).c_str());
    runQuery("select count(*) from " + large, 1);
    prepareList(FORM1->LISTDATA);
    showTable(few);
    settle();
    const std::size_t before = residentBytes();
    const double first = seconds([&] { showTable(large); });
    const std::size_t held = residentBytes() - before;
    m_notes.push_back("List " + count(z.scaleLarge) + "x4 into a list of " + count(z.replacing) + " rows: ours " +
                      nsPerRow(first, z.scaleLarge));
    const double text = static_cast<double>(FORM1->LISTBROW->store().textBytes());
    if (FORM1->LISTBROW->LVCOUNT() != z.scaleLarge)
        fail("\"List\" of " + large + " gave " + std::to_string(FORM1->LISTBROW->LVCOUNT()) + " rows");
    showTable(few);
    settle();
    const std::size_t afterwards = residentBytes();
    if (FORM1->LISTBROW->LVCOUNT() != z.replacing)
        fail("\"List\" of " + few + " gave " + std::to_string(FORM1->LISTBROW->LVCOUNT()) + " rows");
    const std::string label = "Memory " + count(z.scaleLarge) + "x4";
    m_memory.push_back({label, "resident held / text bytes", mib(text), mib(static_cast<double>(held)),
                        static_cast<double>(held) / text, 1.35});
    m_memory.push_back({label, "resident: " + count(z.replacing) + " rows after / before",
                        mib(static_cast<double>(before)), mib(static_cast<double>(afterwards)),
                        static_cast<double>(afterwards) / static_cast<double>(before), 1.1});
}

// "List" of a whole table against both floors of its statement.
Bench::Floors Bench::listOf(const std::string &db, const std::string &table, int rows, int columns,
                            const std::string &label, double textTarget, double stepTarget)
{
    openDatabase(db);
    std::fprintf(stderr, "%s ...\n", label.c_str());
    const Floors f = measure(db, "SELECT * FROM " + table, true, [&] { return listTable(table, rows, columns); });
    prepareList(FORM1->LISTBROW);
    add({label, "ours / text floor", ms(f.text), ms(f.ours), f.overText, textTarget});
    add({label, "ours / step floor", ms(f.step), ms(f.ours), f.overStep, stepTarget});
    return f;
}

void Bench::runOfList()
{
    const Sizes &z = m_sizes;
    openDatabase(m_rowsDb);
    const std::string label = "Run " + count(z.listRows) + "x4";
    std::fprintf(stderr, "%s ...\n", label.c_str());
    const std::string sql = "select * from " + tableName(z.listRows);
    const Floors f = measure(m_rowsDb, sql, true, [&] { return runQuery(sql, z.listRows); });
    prepareList(FORM1->LISTDATA);
    add({label, "ours / text floor", ms(f.text), ms(f.ours), f.overText, 1.0});
    add({label, "ours / step floor", ms(f.step), ms(f.ours), f.overStep, 0});
}

// Scale: the time per row of the largest list over that of the smallest,
// the list sizes between shown as notes.
void Bench::scale(const Floors &middle, const Floors &large)
{
    const Sizes &z = m_sizes;
    openDatabase(m_rowsDb);
    const std::string small = tableName(z.scaleSmall);
    std::fprintf(stderr, "List %s ...\n", count(z.scaleSmall).c_str());
    const Floors first =
        measure(m_rowsDb, "SELECT * FROM " + small, true, [&] { return listTable(small, z.scaleSmall, 4); });
    prepareList(FORM1->LISTBROW);
    for (const auto &[n, f] : {std::pair{z.scaleSmall, first}, {z.listRows, middle}, {z.scaleLarge, large}})
        m_notes.push_back("List " + count(n) + "x4: ours " + nsPerRow(f.ours, n) + ", step floor " + nsPerRow(f.step, n) +
                          ", text floor " + nsPerRow(f.text, n) + " (ours / step floor " +
                          std::to_string(f.overStep).substr(0, 4) + ")");
    // The two sizes are listed minutes apart, and this machine's speed
    // changes by more than the target between them: each size's time per row
    // is taken against the step floor run beside it, and the figure is how
    // much more our part costs a row at the large size.
    char atSmall[32], atLarge[32];
    std::snprintf(atSmall, sizeof atSmall, "%.2f of step", first.overStep);
    std::snprintf(atLarge, sizeof atLarge, "%.2f of step", large.overStep);
    add({"Scale " + count(z.scaleSmall) + " -> " + count(z.scaleLarge),
         "per row " + count(z.scaleLarge) + " / " + count(z.scaleSmall) + ", of step", atSmall, atLarge,
         large.overStep / first.overStep, 1.1});
}

// Paint: the viewer scrolled to its last row, at the large list and at a
// small one. Each run fills the list anew, as a user's listing does.
void Bench::paint()
{
    const Sizes &z = m_sizes;
    openDatabase(m_rowsDb);
    std::fprintf(stderr, "paint ...\n");
    const std::string small = tableName(z.paintSmall);
    const std::string listName = tableName(z.listRows);
    std::vector<double> large, little;
    constexpr int kRenders = 20;
    for (int r = 0; r < z.runs; ++r) {
        listTable(small, z.paintSmall, 4);
        little.push_back(paintBottom(kRenders));
        listTable(listName, z.listRows, 4);
        large.push_back(paintBottom(kRenders));
    }
    const double a = least(large), b = least(little);
    add({"Paint " + count(z.listRows) + " vs " + count(z.paintSmall),
         "at " + count(z.listRows) + " / at " + count(z.paintSmall), ms(b), ms(a), pairedRatio(large, little), 1.5});
    prepareList(FORM1->LISTBROW);
}

// Open: "Find" against the form's own summary queries on a fresh connection.
void Bench::open()
{
    const Sizes &z = m_sizes;
    const std::string label = "Open " + count(z.tables) + "+" + count(z.views);
    std::fprintf(stderr, "%s ...\n", label.c_str());
    const std::string summary[] = {std::string(kTableListLines[0]) + "\n" + kTableListLines[1], kTableCountSql,
                                   kViewCountSql};
    const int objects = z.tables + z.views;
    auto floor = [&] {
        return seconds([&] {
            sqlite3 *db = openFile(m_schemaDb, kFloorOpenFlags);
            for (const std::string &sql : summary)
                g_sink += textLoop(db, sql);
            sqlite3_close(db);
        });
    };
    auto ours = [&] {
        prepareList(FORM1->LISTTBL);
        const double t = seconds([&] {
            m_answers.path = m_schemaDb;
            FORM1->BUTTON1CLICK(FORM1->BUTTON1);
            viewCatchesUp();
        });
        if (!CONNECT || FORM1->LISTTBL->LVCOUNT() != objects)
            fail("\"Find\" listed " + std::to_string(FORM1->LISTTBL->LVCOUNT()) + " objects");
        return t;
    };
    floor();
    ours();
    std::vector<double> floors, mine;
    for (int r = 0; r < z.runs; ++r) {
        floors.push_back(floor());
        mine.push_back(ours());
    }
    const double f = least(floors), o = least(mine);
    add({label, "ours / its floor", ms(f), ms(o), pairedRatio(mine, floors), 1.5});
}

// The database and the action of one scenario, for --profile.
void Bench::profile(const std::string &what)
{
    const Sizes &z = m_sizes;
    std::function<double()> ours;
    if (what == "list" || what == "run" || what == "large") {
        openDatabase(m_rowsDb);
        const int n = what == "large" ? z.scaleLarge : z.listRows;
        const std::string name = tableName(n);
        if (what == "run")
            ours = [this, name, n] { return runQuery("select * from " + name, n); };
        else
            ours = [this, name, n] { return listTable(name, n, 4); };
    } else if (what == "reals") {
        openDatabase(m_realsDb);
        ours = [this, n = z.realRows] { return listTable("reals", n, 4); };
    } else if (what == "mixed") {
        openDatabase(m_mixedDb);
        ours = [this, n = z.mixedRows] { return listTable("mixed", n, 6); };
    } else if (what == "wide") {
        openDatabase(m_wideDb);
        ours = [this, n = z.wideRows] { return listTable("w", n, kWideColumns); };
    } else if (what == "open") {
        ours = [this] {
            return seconds([&] {
                m_answers.path = m_schemaDb;
                FORM1->BUTTON1CLICK(FORM1->BUTTON1);
                viewCatchesUp();
            });
        };
    } else if (what == "parts") {
        openDatabase(m_rowsDb);
        TSQLite3Connection::tableReaders().count = 4;
        const std::string name = tableName(z.scaleLarge);
        ours = [this, name, n = z.scaleLarge] { return listTable(name, n, 4); };
    } else if (what == "copy") {
        openDatabase(m_rowsDb);
        showTable(tableName(z.listRows));
        ours = [this] {
            return seconds([&] { chooseFromRowMenu(viewOf(FORM1->LISTBROW), QStringLiteral("Copy All")); });
        };
    } else if (what == "save") {
        openDatabase(m_rowsDb);
        showTable(tableName(z.scaleLarge));
        m_answers.path = m_dir + "/ours.csv";
        ours = [this] {
            return seconds([&] { chooseFromRowMenu(viewOf(FORM1->LISTBROW), QStringLiteral("Save as CSV\u2026")); });
        };
    } else {
        fail("--profile takes list, run, large, parts, reals, mixed, wide, open, copy or save");
    }
    std::vector<double> times;
    for (int r = 0; r < z.runs; ++r)
        times.push_back(ours());
    std::printf("%s: median %s, least %s of %d runs\n", what.c_str(), ms(median(times)).c_str(),
                ms(*std::min_element(times.begin(), times.end())).c_str(), z.runs);
}

void Bench::run()
{
    const Sizes &z = m_sizes;
    makeDatabases();
    if (!z.profile.empty()) {
        profile(z.profile);
        return;
    }
    // Memory comes first, before any list of those sizes has been shown.
    memoryOfList(m_rowsDb, tableName(z.listRows), z.listRows, "Memory " + count(z.listRows) + "x4");
    memoryOfList(m_realsDb, "reals", z.realRows, "Memory " + count(z.realRows) + "x4 reals");
    openDatabase(m_rowsDb);
    memoryOfLargestList();
    const Floors list = listOf(m_rowsDb, tableName(z.listRows), z.listRows, 4, "List " + count(z.listRows) + "x4",
                               1.0, 1.05);
    runOfList();
    const Floors large = listOf(m_rowsDb, tableName(z.scaleLarge), z.scaleLarge, 4,
                                "List " + count(z.scaleLarge) + "x4", 1.0, 1.2);
    scale(list, large);
    listOf(m_realsDb, "reals", z.realRows, 4, "List " + count(z.realRows) + "x4 reals", 0.9, 1.1);
    listOf(m_mixedDb, "mixed", z.mixedRows, 6, "List " + count(z.mixedRows) + "x6 mixed", 1.0, 0);
    for (Figure &f : m_memory)
        add(std::move(f));
    paint();
    const std::string wideLabel = "Wide " + count(z.wideRows) + "x" + std::to_string(kWideColumns);
    listOf(m_wideDb, "w", z.wideRows, kWideColumns, wideLabel, 1.1, 0);
    open();
    dataOut();
    listInParts();
    longWork(m_rowsDb);
    print();
}

// ---- data out: the list's menu ----

// Chooses item from the list's menu, opened as a right click opens it.
void chooseFromRowMenu(QTableView *view, const QString &item)
{
    bool isChosen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *menu = qobject_cast<QMenu *>(w);
            if (!menu || !menu->isVisible() || menu->objectName() != QStringLiteral("ROWMENU"))
                continue;
            poll.stop();
            for (QAction *action : menu->actions())
                if (action->text() == item) {
                    isChosen = true;
                    action->trigger();
                }
            menu->close();
            return;
        }
    });
    poll.start(0);
    QWidget *port = view->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), port->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(port, &event);
    settle();
    if (!isChosen)
        fail("the list's menu has no item " + item.toStdString());
}

// The sqlite3 shell's own export of a whole table: ".mode csv" with the
// header, ".once FILE". Its time is the child's CPU time (or the wall-clock
// time with --wall); nullopt when there is no shell to run.
std::optional<double> shellCsvExport(const std::string &db, const std::string &table, const std::string &file)
{
    const std::string script = ".headers on\n.mode csv\n.once '" + file + "'\nSELECT * FROM " + table + ";\n";
    int in[2];
    if (::pipe(in) != 0)
        fail("no pipe for the shell");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::string dbArg = db;
    char shell[] = "sqlite3";
    char batch[] = "-batch";
    char *args[] = {shell, batch, dbArg.data(), nullptr};
    const double wallStart = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    pid_t child = 0;
    const int rc = posix_spawnp(&child, "sqlite3", &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
        ::close(in[1]);
        return std::nullopt;
    }
    if (::write(in[1], script.data(), script.size()) != static_cast<ssize_t>(script.size()))
        fail("cannot talk to the sqlite3 shell");
    ::close(in[1]);
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the sqlite3 shell's export failed");
    if (g_isWallClock)
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() - wallStart;
    const auto secondsOf = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

// "Copy All" of the 1M list against the List that filled it, with its peak
// memory against the list's text; "Save as CSV…" of the 10M list against
// the sqlite3 shell's export of the same table, which must give the same
// bytes but for its line ends.
void Bench::dataOut()
{
    const Sizes &z = m_sizes;
    openDatabase(m_rowsDb);
    QTableView *view = viewOf(FORM1->LISTBROW);
    QClipboard *clipboard = QGuiApplication::clipboard();

    const std::string listName = tableName(z.listRows);
    const std::string copyLabel = "Copy All " + count(z.listRows) + "x4";
    std::fprintf(stderr, "%s ...\n", copyLabel.c_str());
    std::vector<double> fills, copies;
    std::size_t peak = 0;
    for (int r = 0; r < z.runs; ++r) {
        clipboard->clear();
        prepareList(FORM1->LISTBROW);
        fills.push_back(listTable(listName, z.listRows, 4));
        malloc_trim(0);
        const std::size_t before = residentBytes();
        std::size_t top = 0;
        copies.push_back(seconds([&] { top = peakDuring([&] { chooseFromRowMenu(view, QStringLiteral("Copy All")); }); }));
        peak = std::max(peak, top - before);
        const QMimeData *copied = clipboard->mimeData();
        if (!copied || copied->data(QStringLiteral("text/plain")).count('\n') != z.listRows + 1)
            fail("\"Copy All\" did not copy every row");
    }
    const double text = static_cast<double>(FORM1->LISTBROW->store().textBytes());
    clipboard->clear();
    prepareList(FORM1->LISTBROW);
    const double fill = least(fills), copy = least(copies);
    add({copyLabel, "copy / List's fill", ms(fill), ms(copy), pairedRatio(copies, fills), 0.5});
    add({copyLabel, "peak in copy / list text bytes", mib(text), mib(static_cast<double>(peak)),
         static_cast<double>(peak) / text, 2.5});

    const std::string large = tableName(z.scaleLarge);
    const std::string saveLabel = "Save CSV " + count(z.scaleLarge) + "x4";
    std::fprintf(stderr, "%s ...\n", saveLabel.c_str());
    showTable(large);
    const std::string ours = m_dir + "/ours.csv", theirs = m_dir + "/shell.csv";
    std::vector<double> saves, shells;
    for (int r = 0; r < z.runs; ++r) {
        const std::optional<double> shell = shellCsvExport(m_rowsDb, large, theirs);
        if (!shell) {
            m_notes.push_back(saveLabel + ": no sqlite3 shell to compare with");
            break;
        }
        shells.push_back(*shell);
        m_answers.path = ours;
        saves.push_back(seconds([&] { chooseFromRowMenu(view, QStringLiteral("Save as CSV\u2026")); }));
    }
    prepareList(FORM1->LISTBROW);
    if (!saves.empty()) {
        // The same records, CR LF after each in both; a real that is a whole
        // number reads "61272" in the list, "61272.0" in the shell.
        const auto records = [](const std::string &path) {
            std::ifstream in(path, std::ios::binary);
            std::string line;
            long long n = 0;
            while (std::getline(in, line))
                n += line.ends_with('\r');
            return n;
        };
        const long long oursRecords = records(ours), theirsRecords = records(theirs);
        if (oursRecords != z.scaleLarge + 1 || theirsRecords != oursRecords)
            fail("the saved CSV has " + std::to_string(oursRecords) + " records, the shell's " +
                 std::to_string(theirsRecords));
        const double save = least(saves), shell = least(shells);
        add({saveLabel, "ours / sqlite3 shell .mode csv", ms(shell), ms(save), pairedRatio(saves, shells), 0.5});
    }
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
}

// ---- a table read in parts ----

// "List" of the 1M and 10M tables read by four connections at once, in
// wall-clock time (the point is the wait, not the work), against the step
// floor of one thread on the same clock.
void Bench::listInParts()
{
    const Sizes &z = m_sizes;
    openDatabase(m_rowsDb);
    const bool wasWallClock = g_isWallClock;
    g_isWallClock = true;
    TSQLite3Connection::tableReaders().count = 4;
    for (const auto &[rows, target] : {std::pair{z.listRows, 0.5}, {z.scaleLarge, 0.45}}) {
        const std::string name = tableName(rows);
        const std::string label = "Parts " + count(rows) + "x4";
        std::fprintf(stderr, "%s ...\n", label.c_str());
        const int before = TSQLite3Connection::tableReaders().tablesReadInParts;
        const Floors f = measure(m_rowsDb, "SELECT * FROM " + name, true, [&] { return listTable(name, rows, 4); });
        if (TSQLite3Connection::tableReaders().tablesReadInParts == before)
            fail("\"List\" of " + name + " was not read in parts");
        prepareList(FORM1->LISTBROW);
        add({label, "4 readers, wall / step floor", ms(f.step), ms(f.ours), f.overStep, target});
    }
    TSQLite3Connection::tableReaders().count = 1;
    g_isWallClock = wasWallClock;
}

// ---- long work: Esc and paints while a handler works ----

// The user's Esc, pressed once after delay from now: a key event posted to
// the window from outside, as the window system's arrives. The moment it was
// posted is kept.
class EscLater {
public:
    EscLater(QWidget *window, std::chrono::milliseconds delay)
        : m_keyboard(QInputDevice::primaryKeyboard()), m_thread([this, window, delay] {
              std::this_thread::sleep_for(delay);
              m_posted = std::chrono::steady_clock::now();
              QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
          })
    {
    }
    ~EscLater() { join(); }
    EscLater(const EscLater &) = delete;
    EscLater &operator=(const EscLater &) = delete;
    // When Esc was posted; waits for it.
    std::chrono::steady_clock::time_point posted()
    {
        join();
        return m_posted;
    }

private:
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    const QInputDevice *m_keyboard; // made on the window's thread, not the poster's
    std::chrono::steady_clock::time_point m_posted;
    std::thread m_thread;
};

// Calls to the window from another thread, queued as the accessibility
// bridge's and the window system's requests are, one every 10 ms, each timed
// from its post to its run on the window's thread.
class QueuedCalls {
public:
    explicit QueuedCalls(QWidget *window) : m_window(window), m_thread([this] { post(); }) {}
    ~QueuedCalls() { stop(); }
    QueuedCalls(const QueuedCalls &) = delete;
    QueuedCalls &operator=(const QueuedCalls &) = delete;
    // The answer times in seconds, once the posting has stopped.
    std::vector<double> stop()
    {
        m_isStopping = true;
        if (m_thread.joinable())
            m_thread.join();
        // Calls still queued run now; their times would be the wait for this.
        QCoreApplication::processEvents();
        std::lock_guard lock(m_mutex);
        return m_times;
    }

private:
    void post()
    {
        while (!m_isStopping) {
            const auto posted = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(
                m_window,
                [this, posted] {
                    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count();
                    std::lock_guard lock(m_mutex);
                    if (!m_isStopping)
                        m_times.push_back(t);
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    QWidget *m_window;
    std::mutex m_mutex;
    std::vector<double> m_times; // guarded by m_mutex
    std::atomic<bool> m_isStopping{false};
    std::thread m_thread;
};

// Answers the one box a stop brings and counts it; any other box is a fault.
class StopAnswers : public DialogAnswerer {
public:
    int stops = 0;
    int messageBox(const MessageBoxCall &call) override
    {
        if (call.text != kStatementStopped)
            fail("unexpected message box: " + call.text);
        ++stops;
        return IDOK;
    }
    std::optional<std::string> fileDialog(const FileDialogCall &) override { fail("unexpected file dialog"); }
};

// The paints of the main window, as the user's screen gets them.
// Any widget of the window painted counts: a part of the window drawn anew
// is a new picture on the screen.
class PaintTimes : public QObject {
public:
    explicit PaintTimes(QWidget *window) : m_window(window) {}
    std::vector<std::chrono::steady_clock::time_point> times;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == m_window)
            times.push_back(std::chrono::steady_clock::now());
        return false;
    }

private:
    QWidget *m_window;
};

void Bench::longWork(const std::string &rowsDb)
{
    const Sizes &z = m_sizes;
    using namespace std::chrono;
    const int listRows = z.listRows * 10; // 10M rows at full size
    const std::string base = tableName(z.scaleLarge);
    {
        // The largest table's rows again and again, as many as the list needs.
        sqlite3 *db = openFile(rowsDb, SQLITE_OPEN_READWRITE);
        std::string copies = "SELECT 1 AS k";
        for (int k = 2; k <= listRows / z.scaleLarge + 1; ++k)
            copies += " UNION ALL SELECT " + std::to_string(k);
        exec(db, "DROP VIEW IF EXISTS many; CREATE VIEW many AS SELECT t.* FROM (" + copies + ") AS k, " + base +
                     " AS t LIMIT " + std::to_string(listRows));
        sqlite3_close(db);
    }
    openDatabase(rowsDb);
    QWidget *window = qtWidget(FORM1->FORM);
    StopAnswers stops;
    setDialogAnswerer(&stops);
    // Esc to the handler's end: the median of a few runs, Esc given once the
    // work is well under way, each run at another moment of the window's
    // 50 ms round, as a user's key falls anywhere in it.
    const milliseconds escAt(z.listRows >= 1'000'000 ? 1000 : 60);
    int escRun = 0;
    auto escToEnd = [&](const std::function<void()> &handler) {
        const int before = stops.stops;
        EscLater esc(window, escAt + milliseconds(7 + 50 * (escRun++ % z.runs) / z.runs));
        handler();
        const auto end = steady_clock::now();
        if (stops.stops != before + 1)
            fail("Esc did not stop the statement");
        return duration<double>(end - esc.posted()).count();
    };
    const std::string listLabel = "Esc in List " + count(listRows) + "x4";
    std::fprintf(stderr, "%s ...\n", listLabel.c_str());
    std::vector<double> list;
    for (int r = 0; r < z.runs; ++r) {
        prepareList(FORM1->LISTBROW);
        selectObject("many");
        list.push_back(escToEnd([] { dispatchEvent([] { FORM1->BUTTON7CLICK(FORM1->BUTTON7); }); }));
        if (FORM1->LISTBROW->LVCOUNT() != 0)
            fail("a stopped \"List\" left rows in the viewer");
        viewCatchesUp();
    }
    add({listLabel, "Esc to the handler's end", ms(0.05), ms(median(list)), median(list) / 0.05, 1.0});

    // A query that never ends, for a user: every pair of the list's rows counted.
    const std::string endless = "select count(*) from " + tableName(z.listRows) + " a, " + tableName(z.listRows) + " b";
    const std::string endlessLabel = "Esc in endless Run";
    std::fprintf(stderr, "%s ...\n", endlessLabel.c_str());
    FORM1->SQLCMD->SETCAPTION(endless);
    std::vector<double> run;
    for (int r = 0; r < z.runs; ++r) {
        run.push_back(escToEnd([] { dispatchEvent([] { FORM1->BUTTON2CLICK(FORM1->BUTTON2); }); }));
        viewCatchesUp();
    }
    add({endlessLabel, "Esc to the handler's end", ms(0.05), ms(median(run)), median(run) / 0.05, 1.0});

    // The longest the window goes without a paint while a query works for 5 s.
    const std::string paintLabel = "Paints in 5 s Run";
    std::fprintf(stderr, "%s ...\n", paintLabel.c_str());
    // The same calls to the window, idle: the window's thread in its loop.
    std::vector<double> idleCalls;
    {
        QueuedCalls calls(window);
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
        idleCalls = calls.stop();
    }
    PaintTimes paints(window);
    qApp->installEventFilter(&paints);
    const auto start = steady_clock::now();
    const int before = stops.stops;
    std::vector<double> busyCalls;
    {
        QueuedCalls calls(window);
        EscLater esc(window, milliseconds(z.listRows >= 1'000'000 ? 5000 : 1000));
        dispatchEvent([] { FORM1->BUTTON2CLICK(FORM1->BUTTON2); });
        busyCalls = calls.stop();
    }
    const auto end = steady_clock::now();
    qApp->removeEventFilter(&paints);
    if (stops.stops != before + 1 || paints.times.size() < 2)
        fail("the 5 s query was not stopped by Esc, or the window was never painted");
    double gap = duration<double>(paints.times.front() - start).count();
    for (std::size_t i = 1; i < paints.times.size(); ++i)
        gap = std::max(gap, duration<double>(paints.times[i] - paints.times[i - 1]).count());
    m_notes.push_back(paintLabel + ": " + std::to_string(paints.times.size()) + " paints in " +
                      ms(duration<double>(end - start).count()));
    add({paintLabel, "longest gap between paints", ms(0.02), ms(gap), gap / 0.02, 1.0});
    if (idleCalls.empty() || busyCalls.empty())
        fail("no call to the window was answered");
    const double idleCall = median(idleCalls), busyCall = median(busyCalls);
    const double callBound = std::max(0.002, 3 * idleCall);
    m_notes.push_back("Calls in 5 s Run: " + std::to_string(busyCalls.size()) + " calls, median " + ms(busyCall) +
                      ", longest " + ms(*std::max_element(busyCalls.begin(), busyCalls.end())) + "; idle: median " +
                      ms(idleCall) + ", longest " + ms(*std::max_element(idleCalls.begin(), idleCalls.end())));
    add({"Calls in 5 s Run", "queued call: busy / idle", ms(idleCall), ms(busyCall), busyCall / idleCall,
         callBound / idleCall});
    setDialogAnswerer(&m_answers);
    viewCatchesUp();
}

void Bench::print() const
{
    std::printf("velotab-bench: the least of %d runs (Esc and queued calls: the median), %s time, %u hardware threads, SQLite %s, Qt %s\n", m_sizes.runs,
                g_isWallClock ? "wall-clock" : "process CPU", std::thread::hardware_concurrency(),
                sqlite3_libversion(), qVersion());
    for (const std::string &note : m_notes)
        std::printf("  %s\n", note.c_str());
    std::printf("\n");
    std::printf("| %-18s | %-32s | %-15s | %-15s | %6s | %6s | %13s |\n", "scenario", "figure", "floor / base",
                "ours", "ratio", "target", "ratio/target");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(20, '-').c_str(), std::string(34, '-').c_str(),
                std::string(17, '-').c_str(), std::string(17, '-').c_str(), std::string(8, '-').c_str(),
                std::string(8, '-').c_str(), std::string(15, '-').c_str());
    const Figure *worst = nullptr;
    for (const Figure &f : m_figures) {
        if (f.target == 0) { // shown for comparison; it has no target
            std::printf("| %-18s | %-32s | %15s | %15s | %6.2f | %6s | %13s |\n", f.scenario.c_str(),
                        f.measure.c_str(), f.floorText.c_str(), f.oursText.c_str(), f.ratio, "-", "-");
            continue;
        }
        const double score = f.ratio / f.target;
        std::printf("| %-18s | %-32s | %15s | %15s | %6.2f | %6.2f | %13.2f |\n", f.scenario.c_str(),
                    f.measure.c_str(), f.floorText.c_str(), f.oursText.c_str(), f.ratio, f.target, score);
        if (!worst || score > worst->ratio / worst->target)
            worst = &f;
    }
    std::printf("\n");
    if (worst)
        std::printf("worst: %.2f (%s, %s)\n", worst->ratio / worst->target, worst->scenario.c_str(),
                    worst->measure.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Sizes sizes;
    bool quick = false;
    bool remake = false;
    std::optional<int> runs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--remake") {
            remake = true;
        } else if (arg == "--wall") {
            g_isWallClock = true;
        } else if (arg == "--profile" && i + 1 < argc) {
            sizes.profile = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--wall] [--runs N] [--remake]\n"
                         "          [--profile list|run|large|parts|reals|mixed|wide|open|copy|save]\n", argv[0]);
            return 2;
        }
    }
    if (quick) {
        sizes.listRows /= 10;
        sizes.scaleSmall /= 10;
        sizes.scaleLarge /= 10;
        sizes.wideRows /= 10;
        sizes.realRows /= 10;
        sizes.mixedRows /= 10;
        sizes.tables /= 10;
        sizes.views /= 10;
        sizes.runs = 3;
    }
    if (runs)
        sizes.runs = std::max(1, *runs);

    const std::filesystem::path cache = std::filesystem::temp_directory_path() / "velotab-bench-cache";
    std::error_code error;
    if (remake)
        std::filesystem::remove_all(cache, error);
    std::filesystem::create_directories(cache, error);
    if (error)
        fail("cannot make the folder " + cache.string() + ": " + error.message());
    const std::string dir = cache.string();

    int status = 0;
    {
        TPlatform platform(argc, argv);
        try {
            Bench bench(sizes, dir);
            bench.run();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "velotab-bench: %s\n", e.what());
            status = 1;
        }
    }
    return status;
}
