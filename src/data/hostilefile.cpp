// Files from elsewhere: how each connection is set up against a hostile
// file, and the authorizer under which a text taken out of a file compiles.
#include "data/sqldb_p.h"

namespace {

// What a text taken out of a database file may do while SQLite compiles it:
// read tables and views (their underlying tables too), call functions and
// recurse in a common table expression. Anything else (a write, a
// transaction, ATTACH, a pragma, a schema change) fails the compile with
// SQLITE_AUTH.
int allowOnlyReading(void *, int action, const char *, const char *, const char *, const char *)
{
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

} // namespace

// A database file may come from anyone: a download, a mail attachment, an
// app's cache. Each connection is set up as SQLite advises for files from an
// untrusted source, as far as that leaves what the user types its full power.
void guardAgainstTheFile(sqlite3 *db)
{
    struct Setting {
        int op;    // SQLITE_DBCONFIG_...
        int value; // wanted: 0 off, 1 on
    };
    const Setting settings[] = {
        // fts3_tokenizer(name, blob) registers a tokenizer whose functions
        // SQLite then calls through a pointer that the blob holds: a file's
        // view and the user's "List" would hand the process to the file.
        // Debian's library has the two-argument form on.
        {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
        // Views, triggers and virtual tables of the file may call only the
        // functions that SQLite marks harmless (SQLITE_INNOCUOUS).
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
    };
    for (const Setting &setting : settings) {
        int now = -1;
        const int rc = sqlite3_db_config(db, setting.op, setting.value, &now);
        // sqlite3_db_config sets no message on the handle: the code's own text.
        if (rc != SQLITE_OK)
            throw sqliteError(nullptr, rc);
        if (now != setting.value)
            throw ESQLDatabaseError("SQLite did not take a setting that guards against a hostile file", SQLITE_ERROR);
    }
    // The C call and the SQL function load_extension() both off; the
    // setting above covers only the C call.
    int rc = sqlite3_enable_load_extension(db, 0);
    if (rc != SQLITE_OK)
        throw sqliteError(db, rc);
    // cell_size_check: a page whose cells overlap or run past its end is
    // reported as corrupt instead of being read. mmap_size 0: a file cut short
    // by another program gives a read error, never a SIGBUS in the window
    // (Debian's default already; other builds map by default). Neither pragma
    // reads the schema, so a file that is no database still fails where it
    // always did, at the first query.
    rc = sqlite3_exec(db, "PRAGMA cell_size_check = ON; PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw sqliteError(db, rc);
}

ReadingAuthorizer::ReadingAuthorizer(sqlite3 *db) : m_db(db)
{
    const int rc = sqlite3_set_authorizer(db, allowOnlyReading, nullptr);
    if (rc != SQLITE_OK)
        throw sqliteError(db, rc);
}

ReadingAuthorizer::~ReadingAuthorizer() { sqlite3_set_authorizer(m_db, nullptr, nullptr); }
