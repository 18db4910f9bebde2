// Each connection is set up against database files from elsewhere, and still
// gives the user's typed SQL its full power.
#include "layersession.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string scalar(LayerSession &s, const std::string &sql) { return s.open(sql).FIELDS(0).ASSTRING(); }

TEST(HostileFileSettings, EachConnectionIsSetUpAgainstTheFile)
{
    TempDir dir;
    LayerSession s(dir.file("settings.db"));
    EXPECT_EQ(scalar(s, "PRAGMA trusted_schema"), "0");
    EXPECT_EQ(scalar(s, "PRAGMA cell_size_check"), "1");
    EXPECT_EQ(scalar(s, "PRAGMA mmap_size"), "0");
    // Neither the two-argument fts3_tokenizer nor load_extension() can be
    // reached, from a view's text or from the user.
    EXPECT_THROW(s.open("SELECT fts3_tokenizer('evil', X'4141414141414141')"), ESQLDatabaseError);
    EXPECT_THROW(s.open("SELECT load_extension('/nonexistent/evil.so')"), ESQLDatabaseError);
    // A view of the file may call only harmless functions: fts3_tokenizer
    // through a view fails even in its one-argument form.
    s.exec("CREATE VIEW w AS SELECT fts3_tokenizer('simple') AS p");
    EXPECT_THROW(s.open("SELECT * FROM w"), ESQLDatabaseError);
    // What the user types is not limited: a pragma a defensive connection
    // refuses, and functions of every kind typed directly.
    s.exec("PRAGMA writable_schema = ON");
    EXPECT_EQ(scalar(s, "PRAGMA writable_schema"), "1");
    EXPECT_EQ(scalar(s, "SELECT typeof(randomblob(4))"), "blob");
}

// What SQLite shows of a text decides whether it runs as a file's query.
TEST(HostileFileSettings, OnlyALoneReadingQueryOpensAsAFileText)
{
    struct Case {
        const char *text;
        bool opens;
    };
    const Case cases[] = {
        {"SELECT a FROM t", true},
        {"SELECT a FROM t -- a comment", true},
        {"SELECT a FROM t;  ;\n/* done */", true},
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) SELECT x FROM c", true},
        {"SELECT count(*) FROM v", true},
        {"VALUES (1), (2)", true},
        {"SELECT a FROM t; SELECT 2", false},
        {"SELECT a FROM t; DELETE FROM t", false},
        {"DELETE FROM t", false},
        {"INSERT INTO t VALUES (9)", false},
        {"COMMIT", false},
        {"PRAGMA user_version", false},
        {"PRAGMA table_info(t)", false},
        {"EXPLAIN SELECT a FROM t", true},
        {"EXPLAIN DELETE FROM t", false},
        {"ATTACH ':memory:' AS other", false},
        {"CREATE TABLE u(b)", false},
        {"SELECT ?1", false},
        {"", false},
        {"-- only a comment", false},
    };
    LayerSession s;
    s.exec("CREATE TABLE t(a)");
    s.exec("INSERT INTO t VALUES (1)");
    s.exec("CREATE VIEW v AS SELECT a FROM t");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        s.query->CLOSE();
        s.query->SQL.CLEAR();
        s.query->SQL.ADD(c.text);
        EXPECT_EQ(s.query->openQueryOnly(), c.opens);
        EXPECT_EQ(s.query->ACTIVE(), c.opens);
        // Nothing else ran: the table holds its one row, no other file is attached.
        EXPECT_EQ(scalar(s, "SELECT count(*) FROM t"), "1");
        EXPECT_EQ(scalar(s, "SELECT count(*) FROM pragma_database_list"), "1");
    }
    s.query->CLOSE();
    s.query->SQL.CLEAR();
    s.query->SQL.ADD("SELECT a FROM nosuch");
    EXPECT_THROW(s.query->openQueryOnly(), ESQLCompileError);
}

} // namespace
