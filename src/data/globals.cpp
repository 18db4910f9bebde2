/*
 * Defines the shared data-access objects and closes an outgoing connection explicitly.
 */
#include "data/globals.h"

std::shared_ptr<TSQLite3Connection> SQL3CONN;
std::shared_ptr<TSQLTransaction> TRANSACTION;
std::shared_ptr<TSQLQuery> QUERY;
bool CONNECT = false;

void replaceConnection(std::shared_ptr<TSQLite3Connection> connection)
{
    // Another owner of the pointer could otherwise keep the connection open.
    if (SQL3CONN)
        SQL3CONN->CLOSE();
    SQL3CONN = std::move(connection);
}

void releaseDataAccess()
{
    QUERY.reset();
    TRANSACTION.reset();
    if (SQL3CONN)
        SQL3CONN->CLOSE();
    SQL3CONN.reset();
    CONNECT = false;
}
