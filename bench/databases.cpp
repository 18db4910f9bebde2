// The databases the benchmark reads: the same bytes on every run, made
// once and kept in the temporary folder.
#include "bench.h"

namespace bench {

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

// The narrow table's rows four times over, under four layouts of rowids:
// dense; with gaps and, for the last hundredth, one far jump; in two dense
// runs at both ends of the 64-bit range; at random over it. Each inserted in
// rowid order, so that each table's pages are as full as the dense one's.
void makeKeysDatabase(const std::string &path, const Sizes &sizes)
{
    sqlite3 *db = beginWriting(path);
    const std::int64_t n = sizes.scaleLarge;
    const std::uint64_t slot = ~std::uint64_t(0) / static_cast<std::uint64_t>(n);
    const std::pair<const char *, std::function<std::int64_t(std::int64_t)>> layouts[] = {
        {"dense", [](std::int64_t i) { return i; }},
        {"jump", [n](std::int64_t i) { return i < n - n / 100 ? i + 37 * (i / 100) : (std::int64_t(1) << 62) + i; }},
        {"ends", [n](std::int64_t i) { return i <= n / 2 ? INT64_MIN + i : INT64_MAX - (n - i); }},
        {"random",
         [slot](std::int64_t i) {
             std::uint64_t h = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull;
             h ^= h >> 29;
             return static_cast<std::int64_t>(static_cast<std::uint64_t>(INT64_MIN) +
                                              static_cast<std::uint64_t>(i - 1) * slot + h % slot);
         }},
    };
    for (const auto &[name, rowid] : layouts) {
        exec(db, std::string("CREATE TABLE ") + name + " " + kRowColumns);
        sqlite3_stmt *insert = prepare(db, std::string("INSERT INTO ") + name + " VALUES (?1, ?2, ?3, ?4)");
        Lcg rng;
        for (std::int64_t i = 1; i <= n; ++i) {
            const RowValues v = rowValues(rng);
            sqlite3_bind_int64(insert, 1, rowid(i));
            sqlite3_bind_text(insert, 2, v.name, -1, SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, v.amount);
            sqlite3_bind_text(insert, 4, v.note, 15, SQLITE_STATIC);
            stepOnce(db, insert);
        }
        sqlite3_finalize(insert);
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

} // namespace bench
