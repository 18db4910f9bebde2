// The query object's states: what OPEN, EXECSQL, NEXT and CLOSE leave behind,
// on success and on failure, and what an error carries.
#include "layersession.h"

#include "platform/longwork.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Three rows, so that a result can be walked to its end and past it.
struct Session : LayerSession {
    Session()
    {
        for (const char *statement : {"CREATE TABLE t(x INTEGER PRIMARY KEY, v TEXT)",
                                      "INSERT INTO t VALUES(1,'one'),(2,'two'),(3,'three')"})
            exec(statement);
    }
    void setLines(const Lines &lines)
    {
        query->CLOSE();
        query->SQL.CLEAR();
        for (const auto &line : lines)
            query->SQL.ADD(line);
    }
    std::string scalar(const std::string &sql) { return open(sql).FIELDS(0).ASSTRING(); }
};

std::vector<std::string> fieldNames(const TSQLQuery &q)
{
    std::vector<std::string> names;
    for (int i = 0; i < q.FIELDCOUNT(); ++i)
        names.push_back(q.FIELDS(i).FieldName);
    return names;
}

void expectClosed(const TSQLQuery &q)
{
    EXPECT_FALSE(q.ACTIVE());
    EXPECT_EQ(q.FIELDCOUNT(), 0);
    EXPECT_TRUE(q.EOF_());
}

// ---- the statement text ----

struct TextCase {
    const char *name;
    Lines lines;
    std::vector<std::string> fields; // the opened result's field names
    std::string first;               // field 0 of the first record
};

const TextCase kTexts[] = {
    {"SecondStatementIgnored", {"SELECT 1 AS a; SELECT 2 AS b, 3 AS c"}, {"a"}, "1"},
    {"TextAfterTheFirstNotCompiled", {"SELECT 'ok' AS a; this is not SQL at all"}, {"a"}, "ok"},
    // The lines are joined with line breaks: the break ends the comment.
    {"LinesJoinedWithBreaks", {"SELECT 7 -- the figure", "AS figure"}, {"figure"}, "7"},
    {"LeadingComments", {"-- what follows is the query", "/* a figure */ SELECT 3 AS n"}, {"n"}, "3"},
    {"StatementOverTwoLines", {"SELECT v FROM t WHERE x = 2 UNION ALL ", " SELECT v FROM t WHERE x = 1"}, {"v"}, "two"},
    {"PragmaOpensLikeASelect", {"PRAGMA table_info(t)"}, {"cid", "name", "type", "notnull", "dflt_value", "pk"}, "0"},
    {"PragmaValue", {"PRAGMA user_version"}, {"user_version"}, "0"},
    {"AliasesAfterAs",
     {"SELECT x AS first, x + 1 AS \"two words\", v, count(*) FROM t"},
     {"first", "two words", "v", "count(*)"},
     "1"},
};

class QueryText : public ::testing::TestWithParam<TextCase> {};

TEST_P(QueryText, OpensTheFirstStatement)
{
    Session s;
    s.setLines(GetParam().lines);
    s.query->OPEN();
    EXPECT_EQ(fieldNames(*s.query), GetParam().fields);
    ASSERT_FALSE(s.query->EOF_());
    EXPECT_EQ(s.query->FIELDS(0).ASSTRING(), GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueryText, ::testing::ValuesIn(kTexts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Query, ExecsqlRunsOnlyTheFirstStatement)
{
    Session s;
    s.exec("INSERT INTO t VALUES(4,'four'); INSERT INTO t VALUES(5,'five')");
    EXPECT_EQ(s.scalar("SELECT group_concat(x) FROM t"), "1,2,3,4");
}

// ---- failures leave the query closed with its text ----

struct FailCase {
    const char *name;
    Lines lines;
};

const FailCase kFailures[] = {
    {"NoLines", {}},
    {"EmptyLine", {""}},
    {"Blanks", {"   "}},
    {"BlanksAndLineBreaks", {" \t", "\r\n", ""}},
    {"OnlyAComment", {"-- nothing here"}},
    {"CompileError", {"SELECT * FROM missing"}},
    {"StepErrorOnTheFirstRow", {"SELECT abs(-9223372036854775808)"}},
};

class QueryFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(QueryFailure, LeavesTheQueryClosedWithItsText)
{
    Session s;
    for (bool viaExecsql : {false, true}) {
        SCOPED_TRACE(viaExecsql ? "EXECSQL" : "OPEN");
        s.open("SELECT x, v FROM t"); // an open result, which the failure must end
        s.setLines(GetParam().lines);
        const std::string text = s.query->SQL.TEXT();
        if (viaExecsql)
            EXPECT_THROW(s.query->EXECSQL(), ESQLDatabaseError);
        else
            EXPECT_THROW(s.query->OPEN(), ESQLDatabaseError);
        expectClosed(*s.query);
        EXPECT_EQ(s.query->SQL.COUNT(), static_cast<int>(GetParam().lines.size()));
        EXPECT_EQ(s.query->SQL.TEXT(), text);
        // The next user goes on as usual.
        EXPECT_EQ(s.scalar("SELECT count(*) FROM t"), "3");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QueryFailure, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

struct ErrorCase {
    const char *name;
    const char *setup; // run first, may be empty
    const char *sql;
    bool viaExecsql;
    const char *message; // SQLite's own text
    int code;            // SQLite's extended code
};

const ErrorCase kErrors[] = {
    {"NoSuchTable", "", "SELECT * FROM nope", false, "no such table: nope", SQLITE_ERROR},
    {"Syntax", "", "SELEC 1", true, "near \"SELEC\": syntax error", SQLITE_ERROR},
    {"Overflow", "", "SELECT abs(-9223372036854775808)", false, "integer overflow", SQLITE_ERROR},
    {"Constraint", "", "INSERT INTO t VALUES(1,'again')", true, "UNIQUE constraint failed: t.x",
     SQLITE_CONSTRAINT_PRIMARYKEY},
    {"NotNull", "CREATE TABLE n(a NOT NULL)", "INSERT INTO n VALUES(NULL)", true, "NOT NULL constraint failed: n.a",
     SQLITE_CONSTRAINT_NOTNULL},
};

class QueryError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(QueryError, CarriesSqlitesMessageAndCode)
{
    Session s;
    if (*GetParam().setup)
        s.exec(GetParam().setup);
    s.setLines({GetParam().sql});
    try {
        if (GetParam().viaExecsql)
            s.query->EXECSQL();
        else
            s.query->OPEN();
        FAIL() << "no error";
    } catch (const ESQLDatabaseError &e) {
        EXPECT_STREQ(e.what(), GetParam().message);
        EXPECT_EQ(e.code(), GetParam().code);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QueryError, ::testing::ValuesIn(kErrors),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- EOF, NEXT and the record count ----

TEST(Query, EmptyResultHasItsFieldsAndEof)
{
    Session s;
    TSQLQuery &q = s.open("SELECT x, v AS name FROM t WHERE x > 99");
    EXPECT_TRUE(q.ACTIVE());
    EXPECT_EQ(fieldNames(q), (std::vector<std::string>{"x", "name"}));
    EXPECT_TRUE(q.EOF_());
    EXPECT_EQ(q.RECORDCOUNT(), 0);
    EXPECT_EQ(q.FIELDS(1).ASSTRING(), "");
    q.NEXT();
    EXPECT_TRUE(q.EOF_());
    EXPECT_EQ(q.RECORDCOUNT(), 0);
}

TEST(Query, NextPastTheEndKeepsTheLastRecord)
{
    Session s;
    TSQLQuery &q = s.open("SELECT v, x FROM t WHERE x = 2");
    EXPECT_FALSE(q.EOF_());
    EXPECT_EQ(q.RECORDCOUNT(), 1);
    for (int past = 1; past <= 2; ++past) {
        SCOPED_TRACE(past);
        q.NEXT();
        EXPECT_TRUE(q.EOF_());
        EXPECT_EQ(q.RECORDCOUNT(), 1);
        EXPECT_EQ(q.FIELDS(0).ASSTRING(), "two");
        EXPECT_EQ(q.FIELDS(1).ASSTRING(), "2");
    }
}

TEST(Query, WalksEveryRecordInOrder)
{
    Session s;
    TSQLQuery &q = s.open("SELECT v FROM t ORDER BY x DESC");
    std::vector<std::string> seen;
    while (!q.EOF_()) {
        seen.push_back(q.FIELDS(0).ASSTRING());
        EXPECT_EQ(q.RECORDCOUNT(), static_cast<int>(seen.size()));
        q.NEXT();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"three", "two", "one"}));
    EXPECT_EQ(q.FIELDS(0).ASSTRING(), "one");
}

// A step that fails after some rows ends the result where it was: the last
// good record stays current, and a further NEXT does not start it over.
struct NextFailureCase {
    const char *name;
    const char *third;   // what the third record's value is
    int stopAfterMs;     // a stop as by Esc once the work has lasted this long; 0: none
    const char *message; // the error's text starts with this
};

const NextFailureCase kNextFailures[] = {
    {"StepError", "abs(-9223372036854775808)", 0, "integer overflow"},
    // A reading statement that the user stops ends like any failure.
    {"StoppedByUser", "(WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) SELECT count(*) FROM c)", 200,
     "The statement was stopped."},
};

class QueryNextFailure : public ::testing::TestWithParam<NextFailureCase> {};

TEST_P(QueryNextFailure, EndsTheResult)
{
    const NextFailureCase &c = GetParam();
    StopAfterGuard stop(c.stopAfterMs);
    LongWork work; // as inside a handler
    Session s;
    TSQLQuery &q = s.open(std::string("SELECT CASE WHEN x = 3 THEN ") + c.third + " ELSE x END AS y FROM t ORDER BY x");
    q.NEXT();
    EXPECT_EQ(q.FIELDS(0).ASSTRING(), "2");
    try {
        q.NEXT();
        FAIL() << "no error";
    } catch (const ESQLDatabaseError &e) {
        EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    EXPECT_TRUE(q.EOF_());
    EXPECT_EQ(q.RECORDCOUNT(), 2);
    EXPECT_EQ(q.FIELDS(0).ASSTRING(), "2");
    EXPECT_NO_THROW(q.NEXT());
    EXPECT_TRUE(q.EOF_());
    EXPECT_EQ(q.FIELDS(0).ASSTRING(), "2");
}

INSTANTIATE_TEST_SUITE_P(Cases, QueryNextFailure, ::testing::ValuesIn(kNextFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- EXECSQL, PARAMS, CLOSE ----

TEST(Query, ExecsqlLeavesTheQueryClosed)
{
    Session s;
    for (const char *sql : {"UPDATE t SET v = upper(v)", "SELECT * FROM t", "CREATE TABLE u(a)"}) {
        SCOPED_TRACE(sql);
        s.open("SELECT x FROM t");
        s.setLines({sql});
        s.query->EXECSQL();
        expectClosed(*s.query);
    }
    EXPECT_EQ(s.scalar("SELECT group_concat(v) FROM t"), "ONE,TWO,THREE");
}

TEST(Query, ParamsAreBoundAsTextAndClearedByClose)
{
    Session s;
    const std::string hostile = "x'); DROP TABLE t; --";
    s.setLines({"INSERT INTO t(v) VALUES(?1)"});
    s.query->PARAMS.ADD(hostile);
    s.query->EXECSQL();
    EXPECT_EQ(s.scalar("SELECT v FROM t WHERE x = 4"), hostile);

    s.setLines({"SELECT ?1, typeof(?2), ?2 + 1"});
    s.query->PARAMS.ADD("it's");
    s.query->PARAMS.ADD("41");
    s.query->OPEN();
    EXPECT_EQ(s.query->FIELDS(0).ASSTRING(), "it's");
    EXPECT_EQ(s.query->FIELDS(1).ASSTRING(), "text");
    EXPECT_EQ(s.query->FIELDS(2).ASSTRING(), "42");

    s.query->CLOSE();
    EXPECT_EQ(s.query->PARAMS.COUNT(), 0);
    EXPECT_EQ(s.scalar("SELECT typeof(?1)"), "null");

    // A value for a parameter the statement does not have is an error.
    s.setLines({"SELECT 1"});
    s.query->PARAMS.ADD("stray");
    EXPECT_THROW(s.query->OPEN(), ESQLDatabaseError);
    expectClosed(*s.query);
}

TEST(Query, CloseIsHarmlessWhenClosed)
{
    Session s;
    s.query->CLOSE();
    s.query->CLOSE();
    expectClosed(*s.query);
    EXPECT_EQ(s.scalar("SELECT 5"), "5");
}

// A closed connection ends its queries' results, and they fail from then on.
TEST(Query, ClosedConnectionEndsTheResult)
{
    Session s;
    s.open("SELECT x FROM t");
    s.connection->CLOSE();
    expectClosed(*s.query);
    s.setLines({"SELECT 1"});
    EXPECT_THROW(s.query->OPEN(), ESQLDatabaseError);
    EXPECT_THROW(s.query->EXECSQL(), ESQLDatabaseError);
    expectClosed(*s.query);
}

} // namespace
