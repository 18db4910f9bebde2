// The layer's three objects on one database, bound as "Find" binds them, for
// tests that drive the data-access layer without the form.
#pragma once

#include "data/sqldb.h"

#include <memory>
#include <string>
#include <string_view>

struct LayerSession {
    std::shared_ptr<TSQLite3Connection> connection = std::make_shared<TSQLite3Connection>();
    std::shared_ptr<TSQLTransaction> transaction = std::make_shared<TSQLTransaction>();
    std::shared_ptr<TSQLQuery> query = std::make_shared<TSQLQuery>();

    explicit LayerSession(const std::string &path = ":memory:")
    {
        connection->DatabaseName = path;
        connection->SETCONNECTED(true);
        transaction->SETDATABASE(connection);
        query->SETDATABASE(connection);
        query->SETTRANSACTION(transaction);
    }

    // As a handler does it: close, replace the text by one line, open.
    TSQLQuery &open(std::string_view sql)
    {
        query->CLOSE();
        query->SQL.CLEAR();
        query->SQL.ADD(sql);
        query->OPEN();
        return *query;
    }

    void exec(std::string_view sql)
    {
        query->CLOSE();
        query->SQL.CLEAR();
        query->SQL.ADD(sql);
        query->EXECSQL();
    }
};
