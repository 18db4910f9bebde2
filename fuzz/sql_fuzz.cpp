// A sequence of SQL texts through "Run", each followed by "Detail" of its
// first row, all on one connection to a small database made afresh for every
// input: what one text leaves on the connection (an open transaction, a
// pragma, a temporary table, a registered tokenizer) meets the next. The
// texts are the input's pieces between NUL bytes, at most eight of them.
#include "fuzzsupport.h"

#include "data/globals.h"
#include "data/sqldb.h"
#include "form/unit1.h"
#include "platform/constants.h"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

const char *const kFixture = R"(
    CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL, price REAL, data BLOB);
    CREATE INDEX t_name ON t(name);
    INSERT INTO t VALUES (1, 'one', 1.5, X'00FF'), (2, 'two', NULL, NULL), (3, 'thr"ee', -2e300, 'x');
    CREATE TABLE "odd name"(a, b DEFAULT 'b');
    CREATE VIEW v AS SELECT id, upper(name) AS n FROM t;
    CREATE TRIGGER t_del AFTER DELETE ON t BEGIN INSERT INTO "odd name"(a) VALUES (old.id); END;
)";

// The fixture's bytes, made once.
const std::string &fixtureBytes()
{
    static const std::string bytes = [] {
        const std::string path = fuzzWorld().file("fixture.db");
        sqlite3 *db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, kFixture, nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_close(db);
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzWorld &w = fuzzWorld();
    TFORM1 *f = w.form;
    const std::string &fixture = fixtureBytes();
    const std::string path = w.file("sql.db");
    // The last input's connection goes first: its rollback must not play its
    // journal into the fresh file.
    if (SQL3CONN)
        SQL3CONN->CLOSE();
    writeBytes(path, reinterpret_cast<const std::uint8_t *>(fixture.data()), fixture.size());
    findDatabase(path);
    if (!CONNECT)
        std::abort(); // the fixture always opens
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::size_t from = 0;
    for (int text = 0; text < 8 && from <= input.size(); ++text) {
        std::size_t end = input.find('\0', from);
        if (end == std::string::npos)
            end = input.size();
        f->SQLCMD->SETCAPTION(input.substr(from, end - from));
        tap([&] { f->BUTTON2CLICK(f->BUTTON2); });
        if (f->LISTDATA->LVCOUNT() > 0) {
            f->LISTDATA->LVSETITEMSTATE(0, LVIS_SELECTED, LVIS_SELECTED);
            tap([&] { f->BUTTON3CLICK(f->BUTTON3); });
            tap([&] { f->BUTTON10CLICK(f->BUTTON10); });
        }
        from = end + 1;
    }
    return 0;
}
