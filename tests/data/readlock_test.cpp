// Between the user's actions the program holds no lock on the file: the
// layer's BEGIN stays open only from the first statement that leaves a change
// pending, and a result left open lets go of the file while keeping its
// record.
#include "layersession.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool otherTakesTheFile(const std::string &path)
{
    LockHolder other(path);
    return other.lock(LockHolder::Exclusive);
}

TEST(ReadLock, AReleasedResultKeepsItsRecordAndGoesOnWhereItWas)
{
    TempDir dir;
    const std::string path = dir.file("shared.db");
    makeDatabase(path, "CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (3);");
    LayerSession s(path);
    TSQLQuery &q = s.open("SELECT a FROM t ORDER BY a");
    ASSERT_EQ(q.FIELDS(0).ASSTRING(), "1");
    EXPECT_FALSE(otherTakesTheFile(path)) << "an unfinished result holds a read lock";
    q.releaseLock();
    EXPECT_EQ(q.FIELDS(0).ASSTRING(), "1");
    EXPECT_FALSE(q.EOF_());
    EXPECT_TRUE(otherTakesTheFile(path));
    q.NEXT();
    EXPECT_EQ(q.FIELDS(0).ASSTRING(), "2");
    q.NEXT();
    q.NEXT();
    EXPECT_TRUE(q.EOF_());
    EXPECT_EQ(q.FIELDS(0).ASSTRING(), "3");
    EXPECT_EQ(q.RECORDCOUNT(), 3);

    // Released on its second record, then the file loses rows: the result
    // ends where it can no longer go on, its record kept.
    s.open("SELECT a FROM t ORDER BY a").NEXT();
    q.releaseLock();
    makeDatabase(path, "DELETE FROM t WHERE a > 1");
    q.NEXT();
    EXPECT_TRUE(q.EOF_());
    EXPECT_EQ(q.FIELDS(0).ASSTRING(), "2");
}

TEST(ReadLock, TheLayersTransactionHoldsFromTheFirstWriteOrTransactionControl)
{
    struct Case {
        const char *statement;
        bool isQuery;
        bool begins; // the layer's BEGIN stays open for the user's COMMIT
        bool holds;  // the file is locked after it and a query: the BEGIN holds the query's read
        bool fails = false;
    };
    const Case cases[] = {
        {"SELECT a FROM t", true, false, false},
        {"PRAGMA table_info(t)", true, false, false},
        {"WITH c(x) AS (SELECT 1) SELECT x FROM c", true, false, false},
        {"INSERT INTO t VALUES (4)", false, true, true},
        {"WITH c(x) AS (SELECT 5) INSERT INTO t SELECT x FROM c", false, true, true},
        {"CREATE TABLE u(b)", false, true, true},
        {"COMMIT", false, true, false},
        {"  /* first */ rollback", false, true, false},
        {"SAVEPOINT s", false, true, true},
        {"END", false, true, false},
        // Writes that leave nothing pending: no transaction of the user's.
        {"PRAGMA journal_mode = PERSIST", true, false, false},
        {"VACUUM", false, false, false, true}, // SQLite refuses it inside a transaction
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        TempDir dir;
        const std::string path = dir.file("t.db");
        makeDatabase(path, "CREATE TABLE t(a); INSERT INTO t VALUES (1);");
        LayerSession s(path);
        try {
            if (c.isQuery)
                s.open(c.statement);
            else
                s.exec(c.statement);
            EXPECT_FALSE(c.fails);
        } catch (const ESQLDatabaseError &) {
            EXPECT_TRUE(c.fails);
        }
        EXPECT_EQ(s.transaction->ACTIVE(), c.begins);
        s.query->CLOSE();
        s.open("SELECT a FROM t").NEXT();
        EXPECT_EQ(otherTakesTheFile(path), !c.holds);
    }
}

} // namespace
