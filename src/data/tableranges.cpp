// Which tables a List may read in parts, and the rowid ranges it cuts one
// into: evenly among its rows, by the keys of its b-tree where it has them.
#include "data/sqldb_p.h"
#include "data/sqlquote.h"
#include "data/tableranges_p.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tableranges {

namespace {

// The user's stop, taken by SQLite's progress handler while the user's
// connection ran one of the looks below, ends the List as a stop.
void throwIfStopped(TSQLite3Connection::Running *running, int rc)
{
    if (isStopTaken(running, rc))
        throw EStatementStopped();
}

} // namespace

// The first row of a query on the user's connection, each column as text
// (NULL as nullopt); empty when it fails or gives no row.
std::vector<std::optional<std::string>> firstRow(sqlite3 *db, TSQLite3Connection::Running *running,
                                                 const std::string &sql, const std::string *param)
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

// The root page of the object if it is an ordinary table of the main
// schema, with a tree of its own (not a view, and not a virtual table), read
// by a connection with no write of its own pending (which only it sees):
// one that the readers may begin to read before the rest is looked at.
// 0 otherwise.
std::int64_t rootOfTable(sqlite3 *db, TSQLite3Connection::Running *running, const std::string &table)
{
    if (sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE)
        return 0;
    const auto entry =
        firstRow(db, running, "SELECT type, rootpage, sql FROM main.sqlite_master WHERE name = ?1 COLLATE NOCASE",
                 &table);
    std::int64_t root = 0;
    if (entry.size() != 3 || entry[0] != "table" || !isInteger(entry[1], root) || root <= 0 || !entry[2])
        return 0;
    return root;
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
    // Each look below that fails says one reader: asked as EXISTS, a query
    // that fails reads as no row, not as "none of those".
    if (firstRow(db, running, "SELECT EXISTS (SELECT 1 FROM temp.sqlite_master WHERE name = ?1 COLLATE NOCASE)",
                 &table) != std::vector<std::optional<std::string>>{"0"})
        return false;
    const auto entry =
        firstRow(db, running, "SELECT type, rootpage, sql FROM main.sqlite_master WHERE name = ?1 COLLATE NOCASE",
                 &table);
    if (entry.size() != 3 || entry[0] != "table" || !entry[1] || std::stoll(*entry[1]) <= 0 || !entry[2])
        return false;
    // A rowid that a column's name hides reads that column. (A table of the
    // file named pragma_table_xinfo makes the query fail.)
    if (firstRow(db, running,
                 "SELECT EXISTS (SELECT 1 FROM pragma_table_xinfo(?1, 'main')"
                 " WHERE lower(name) IN ('rowid', 'oid', '_rowid_'))",
                 &table) != std::vector<std::optional<std::string>>{"0"})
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

namespace {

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

} // namespace

// Rowids that cut the table into about `count` ranges of as many rows each,
// read from the interior pages of its b-tree: each key there ends a subtree
// of about as many rows as its neighbours', so the keys of one level lie
// evenly among the rows however the rowids themselves are spread. Read
// through the user's connection's own file, under the read lock it holds.
// The file may say anything: these keys only balance the ranges, which
// cover lo to hi whatever they are; a page that is not what it should be
// ends the descent.
std::vector<std::int64_t> keysOfTheTree(sqlite3 *db, std::int64_t rootPage, std::size_t count)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return {};
    // The page size from the file's header (1 standing for 65536), and the
    // pages the file holds.
    unsigned char header[100];
    sqlite3_int64 fileSize = 0;
    if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK ||
        file->pMethods->xFileSize(file, &fileSize) != SQLITE_OK)
        return {};
    const std::int64_t sizeField = static_cast<std::int64_t>(header[16]) << 8 | header[17];
    const std::int64_t pageSize = sizeField == 1 ? 65536 : sizeField;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return {};
    const std::int64_t pageCount = fileSize / pageSize;
    if (rootPage < 1 || rootPage > pageCount)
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

void sortKeys(std::vector<std::int64_t> &keys)
{
    // A level of a sound tree gives its keys in order, which a sort would
    // look at again and again.
    if (!std::is_sorted(keys.begin(), keys.end()))
        std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// The rowids from lo to hi in about count ranges, cut at the tree's keys
// where it has enough of them, by width otherwise.
std::vector<Range> rangesOf(std::int64_t lo, std::int64_t hi, std::vector<std::int64_t> keys, int count)
{
    sortKeys(keys);
    return rangesOfSorted(lo, hi, keys, count);
}

std::vector<Range> rangesOfSorted(std::int64_t lo, std::int64_t hi, std::span<const std::int64_t> sorted, int count)
{
    // The keys above lo, up to hi.
    const auto first = std::upper_bound(sorted.begin(), sorted.end(), lo);
    const auto last = std::upper_bound(first, sorted.end(), hi);
    const std::span<const std::int64_t> keys(first, last);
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

} // namespace tableranges

using namespace tableranges;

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
    const std::int64_t root = rootOfTable(db, nullptr, table);
    const std::vector<std::int64_t> keys = root > 0 ? keysOfTheTree(db, root, static_cast<std::size_t>(count))
                                                    : std::vector<std::int64_t>{};
    for (const Range &r : rangesOf(lo, hi, keys, count))
        ranges.emplace_back(r.first, r.last);
    return ranges;
}
