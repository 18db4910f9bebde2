// What the data layer's sources share and nothing outside them sees: the
// one way a failure of SQLite becomes the layer's error, and the rules for
// files from elsewhere.
#pragma once

#include "data/sqldb.h"

#include <sqlite3.h>

// The one place where a failure of SQLite becomes an error of the layer.
// With prepare_v2 a step's code and message are the real ones; they are read
// here, before a finalize or another call could replace them.
ESQLDatabaseError sqliteError(sqlite3 *db, int rc);

// Whether a failure is the user's stop: an interrupt from the progress
// handler, or a wait for a lock given up. Reported once.
bool isStopTaken(TSQLite3Connection::Running *running, int rc);

// A failure while the connection runs a statement: a stop the user asked for
// is no failure, and says so.
[[noreturn]] void throwSqliteError(sqlite3 *db, int rc, TSQLite3Connection::Running *running = nullptr);

// Sets a new connection up against hostile files (hostilefile.cpp).
void guardAgainstTheFile(sqlite3 *db);
