// The data-access globals: the connection, transaction and query through
// which every statement of the program runs, and whether the last attempt to
// open a database succeeded. All empty, CONNECT false, at start.
#pragma once

#include "data/sqldb.h"

#include <memory>

extern std::shared_ptr<TSQLite3Connection> SQL3CONN;
extern std::shared_ptr<TSQLTransaction> TRANSACTION;
extern std::shared_ptr<TSQLQuery> QUERY;
extern bool CONNECT;

// Stores a new connection into SQL3CONN. The one it replaces is closed at
// once — its results end, its transaction is rolled back — so it keeps no
// lock on its files; objects still bound to it stay valid but unconnected.
void replaceConnection(std::shared_ptr<TSQLite3Connection> connection);

// The end of the program: closes the current database without committing.
void releaseDataAccess();
