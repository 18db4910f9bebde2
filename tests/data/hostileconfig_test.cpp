// Each connection is set up against database files from elsewhere, and still
// gives the user's typed SQL its full power.
#include "layersession.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

std::string scalar(LayerSession &s, const std::string &sql) { return s.open(sql).FIELDS(0).ASSTRING(); }

TEST(HostileFileSettings, EachConnectionIsSetUpAgainstTheFile)
{
    TempDir dir;
    LayerSession s(dir.file("settings.db"));
    EXPECT_EQ(scalar(s, "PRAGMA trusted_schema"), "1");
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
        {"EXPLAIN SELECT a FROM t", false},
        {"SELECT a FROM t) UNION SELECT (1", false},
        {"SELECT 1); PRAGMA query_only = ON; SELECT (1", false},
        {"SELECT 1 AS x -- no line break after the comment", true},
        {"SELECT a FROM t /* unclosed", true},
        {"select a from t", true},
        {"PRAGMA query_only = ON", false},
        {"(SELECT a FROM t)", false},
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
        // Nothing else ran or was compiled: the table holds its one row, no
        // other file is attached, no pragma took effect.
        EXPECT_EQ(scalar(s, "SELECT count(*) FROM t"), "1");
        EXPECT_EQ(scalar(s, "SELECT count(*) FROM pragma_database_list"), "1");
        EXPECT_EQ(scalar(s, "PRAGMA query_only"), "0");
    }
    s.query->CLOSE();
    s.query->SQL.CLEAR();
    s.query->SQL.ADD("SELECT a FROM nosuch");
    EXPECT_THROW(s.query->openQueryOnly(), ESQLCompileError);
}

// With a trusted schema, a file's views, triggers and virtual tables reach
// every function and module of the library that is not direct-only. Each of
// them was looked at in SQLite 3.40.1 and found to act only inside the
// database: the JSON functions, FTS3/4/5's auxiliary functions (optimize()
// writes only the FTS table's own index; the program's own reads run with
// query_only, and the user's own query holds the write in the layer's
// transaction until the user's COMMIT), R*Tree's checks, fts5() (a pointer only to a caller that
// binds one; a file's text has no parameters). The modules read their own
// tables or the connection's state. A newer SQLite that brings another one
// fails here, so that it is looked at before a file may use it.
TEST(HostileFileSettings, WhatAFileCanReachHasBeenLookedAt)
{
    const std::set<std::string> reviewedFunctions = {
        "->", "->>", "bm25", "fts5", "fts5_source_id", "highlight", "json", "json_array", "json_array_length",
        "json_extract", "json_group_array", "json_group_object", "json_insert", "json_object", "json_patch",
        "json_quote", "json_remove", "json_replace", "json_set", "json_type", "json_valid", "match", "matchinfo",
        "offsets", "optimize", "rtreecheck", "rtreedepth", "rtreenode", "snippet",
        // Newer SQLite's JSONB forms, the same functions over another encoding.
        "jsonb", "jsonb_array", "jsonb_extract", "jsonb_group_array", "jsonb_group_object", "jsonb_insert",
        "jsonb_object", "jsonb_patch", "jsonb_remove", "jsonb_replace", "jsonb_set", "json_error_position",
        "json_pretty"};
    const std::set<std::string> reviewedModules = {
        "dbstat", "fts3", "fts3tokenize", "fts4", "fts4aux", "fts5", "fts5vocab", "json_each", "json_tree",
        "pragma_function_list", "pragma_module_list", "rtree", "rtree_i32", "sqlite_stmt"};
    LayerSession s;
    // SQLITE_INNOCUOUS 0x200000, SQLITE_DIRECTONLY 0x80000
    TSQLQuery &functions =
        s.open("SELECT DISTINCT name FROM pragma_function_list WHERE flags & 0x200000 = 0 AND flags & 0x80000 = 0");
    std::vector<std::string> unreviewed;
    for (; !functions.EOF_(); functions.NEXT())
        if (!reviewedFunctions.count(functions.FIELDS(0).ASSTRING()))
            unreviewed.push_back(functions.FIELDS(0).ASSTRING());
    EXPECT_EQ(unreviewed, std::vector<std::string>{}) << "functions a file's schema reaches that nobody looked at";
    unreviewed.clear();
    TSQLQuery &modules = s.open("SELECT name FROM pragma_module_list");
    for (; !modules.EOF_(); modules.NEXT())
        if (!reviewedModules.count(modules.FIELDS(0).ASSTRING()))
            unreviewed.push_back(modules.FIELDS(0).ASSTRING());
    EXPECT_EQ(unreviewed, std::vector<std::string>{}) << "modules a file's schema reaches that nobody looked at";
    // Every pragma that returns rows is also a table-valued function,
    // pragma_NAME, which module_list does not show. Its query runs the pragma
    // without a value, so none of them sets one; the hidden columns (after
    // the name) are what a file's text can pass. arg names a table or an
    // index, or bounds integrity_check's errors; schema names an attached
    // database. All of them read the file or the connection's state, but
    // pragma_optimize: its ANALYZE writes sqlite_stat1 on the tables whose
    // indexes the connection's queries used, which the program's own reads
    // refuse (query_only) and the user's query holds in the layer's
    // transaction until the user's COMMIT.
    const std::set<std::string> reviewedPragmaTables = {
        // the file's structure and content
        "foreign_key_check(arg,schema)", "foreign_key_list(arg,schema)", "index_info(arg,schema)",
        "index_list(arg,schema)", "index_xinfo(arg,schema)", "integrity_check(arg,schema)", "quick_check(arg,schema)",
        "table_info(arg,schema)", "table_list(arg)", "table_xinfo(arg,schema)", "freelist_count", "page_count(schema)",
        "page_size(schema)", "auto_vacuum(schema)", "application_id", "user_version", "schema_version",
        "data_version", "encoding",
        // the connection's settings, read
        "analysis_limit", "automatic_index", "busy_timeout", "cache_size(schema)", "cache_spill(schema)",
        "cell_size_check", "checkpoint_fullfsync", "count_changes", "default_cache_size(schema)",
        "defer_foreign_keys", "empty_result_callbacks", "foreign_keys", "full_column_names", "fullfsync",
        "hard_heap_limit", "ignore_check_constraints", "journal_mode(schema)", "journal_size_limit(schema)",
        "legacy_alter_table", "locking_mode(schema)", "max_page_count(schema)", "query_only", "read_uncommitted",
        "recursive_triggers", "reverse_unordered_selects", "secure_delete", "short_column_names", "soft_heap_limit",
        "synchronous(schema)", "temp_store", "threads", "trusted_schema", "writable_schema",
        // what the library and the connection hold
        "collation_list", "compile_options", "database_list", "function_list", "module_list", "pragma_list",
        // writes
        "optimize(arg)"};
    TSQLQuery &pragmas = s.open("SELECT p.name || coalesce('(' || (SELECT group_concat(x.name, ',') FROM "
                                "pragma_table_xinfo('pragma_' || p.name) AS x WHERE x.hidden) || ')', '') "
                                "FROM pragma_pragma_list AS p "
                                "WHERE EXISTS (SELECT 1 FROM pragma_table_xinfo('pragma_' || p.name))");
    std::set<std::string> offered;
    for (; !pragmas.EOF_(); pragmas.NEXT())
        offered.insert(pragmas.FIELDS(0).ASSTRING());
    EXPECT_EQ(offered, reviewedPragmaTables) << "pragma tables a file's schema reaches, changed since looked at";
    // The two that act outside the database stay out of the schema's reach.
    EXPECT_EQ(scalar(s, "SELECT count(*) FROM pragma_function_list WHERE name IN ('load_extension', "
                        "'fts3_tokenizer') AND flags & 0x80000 = 0"),
              "0");
}

} // namespace
