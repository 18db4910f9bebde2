// The one way a failure of SQLite becomes the layer's error, and the owners
// of SQLite's handles.
#include "data/sqldb_p.h"

#include <utility>

static_assert(SQLITE_INTERRUPT == 9, "EStatementStopped carries SQLite's interrupt code");

// The one place where a failure of SQLite becomes an error of the layer.
// With prepare_v2 a step's code and message are the real ones; they are read
// here, before a finalize or another call could replace them.
ESQLDatabaseError sqliteError(sqlite3 *db, int rc)
{
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    const char *message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return ESQLDatabaseError(message ? message : "unknown SQLite error", code ? code : rc);
}

// Whether a failure is the user's stop: an interrupt from the progress
// handler, or a wait for a lock given up. Reported once.
bool isStopTaken(TSQLite3Connection::Running *running, int rc)
{
    const bool isStopped = running && std::exchange(running->isStopped, false);
    return isStopped && ((rc & 0xFF) == SQLITE_INTERRUPT || (rc & 0xFF) == SQLITE_BUSY);
}

// A failure while the connection runs a statement: a stop the user asked for
// is no failure, and says so.
[[noreturn]] void throwSqliteError(sqlite3 *db, int rc, TSQLite3Connection::Running *running)
{
    if (isStopTaken(running, rc))
        throw EStatementStopped();
    throw sqliteError(db, rc);
}

void SqliteClose::operator()(sqlite3 *db) const noexcept { sqlite3_close_v2(db); }
void SqliteFinalize::operator()(sqlite3_stmt *stmt) const noexcept { sqlite3_finalize(stmt); }

void throwNotConnected() { throw ESQLDatabaseError("the database is not connected", SQLITE_MISUSE); }

