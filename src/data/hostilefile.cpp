// Files from elsewhere: how each connection is set up against a hostile
// file, and the program's own reads that may change nothing.
#include "data/sqldb_p.h"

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
        // The schema may use every function and module of the library, as in
        // the sqlite3 shell: JSON in generated columns, CHECKs and indexes,
        // FTS and R*Tree tables and views over them. SQLite 3.40 marks none
        // of those harmless, so "untrusted" would refuse them all. None of
        // them acts outside the database; the two that do, load_extension()
        // and fts3_tokenizer(), are direct-only (never from the schema) and
        // off besides. The test of the connection's settings lists every
        // function and module that a schema reaches, so that a newer SQLite
        // is looked at again.
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1},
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

// PRAGMA query_only: every write to any database of the connection fails
// with SQLITE_READONLY, also one that a function makes from inside a query
// (FTS's optimize(), the ANALYZE of pragma_optimize).
ReadingOnly::ReadingOnly(TSQLite3Connection *connection)
{
    runAside([&] {
        if (!connection || !connection->CONNECTED())
            return;
        sqlite3 *db = connection->handle();
        // The user may have set it on: it is put back as it was.
        sqlite3_stmt *prepared = nullptr;
        int rc = sqlite3_prepare_v2(db, "PRAGMA query_only", -1, &prepared, nullptr);
        const StatementHandle stmt(prepared);
        if (rc != SQLITE_OK)
            throw sqliteError(db, rc);
        rc = sqlite3_step(stmt.get());
        if (rc != SQLITE_ROW)
            throw sqliteError(db, rc);
        if (sqlite3_column_int(stmt.get(), 0) != 0)
            return;
        rc = sqlite3_exec(db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throw sqliteError(db, rc);
        m_db = db;
    });
}

ReadingOnly::~ReadingOnly()
{
    runAside([&] {
        if (m_db)
            sqlite3_exec(m_db, "PRAGMA query_only = OFF", nullptr, nullptr, nullptr);
    });
}
