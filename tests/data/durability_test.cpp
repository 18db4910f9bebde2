// What reaches the file: the layer's own BEGIN is never committed, so a change
// lasts only once the user runs COMMIT; from then on every statement takes
// effect at once. Each file is read by a second, independent connection or
// process.
#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct DurabilityCase {
    const char *name;
    std::vector<std::string> typed; // run one after the other in the SQL browser
    std::string whileRunning;       // the value in the file while the program still runs
    std::string afterEnd;           // the value in the file after the program has ended
    std::vector<std::string> boxes = {}; // what the program showed meanwhile
};

const DurabilityCase kCases[] = {
    {"UpdateWithoutCommit", {"UPDATE t SET v = 'new'"}, "old", "old"},
    {"UpdateThenCommit", {"UPDATE t SET v = 'new'", "COMMIT"}, "new", "new"},
    {"UpdateAfterCommitTakesEffectAtOnce", {"UPDATE t SET v = 'new'", "COMMIT", "UPDATE t SET v = 'newer'"}, "newer",
     "newer"},
    {"UpdateThenRollback", {"UPDATE t SET v = 'new'", "ROLLBACK"}, "old", "old"},
    {"UpdateAfterRollbackTakesEffectAtOnce", {"UPDATE t SET v = 'new'", "ROLLBACK", "UPDATE t SET v = 'newer'"},
     "newer", "newer"},
    // The layer's BEGIN waits for the first write: reads before it change nothing.
    {"ReadsThenUpdateWithoutCommit", {"select v from t", "SELECT count(*) FROM t", "UPDATE t SET v = 'new'"}, "old",
     "old"},
    {"CommitRightAfterTheOpen", {"COMMIT", "UPDATE t SET v = 'new'"}, "new", "new"},
    // A full file makes SQLite roll the whole transaction back itself: the
    // next change begins a new one, and waits for its COMMIT as the first did.
    {"UpdateAfterAFullFileUndidTheTransaction",
     {"UPDATE t SET v = 'new'", "PRAGMA max_page_count = 2", "INSERT INTO t VALUES (2, randomblob(100000))",
      "UPDATE t SET v = 'newer'"},
     "old",
     "old",
     {"Error SQL..!!"}},
};

class Durability : public ::testing::TestWithParam<DurabilityCase> {};

TEST_P(Durability, FileHoldsWhatWasCommitted)
{
    TempDir dir;
    const std::string path = dir.file("data.db3");
    makeDatabase(path, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'old');");
    const std::string value = "SELECT v FROM t";

    FormSession session;
    ScriptedAnswerer dialogs;
    session.open(dialogs, path);
    ASSERT_TRUE(CONNECT);
    for (const auto &sql : GetParam().typed)
        session.run(sql);
    std::vector<std::string> boxes;
    for (const MessageBoxCall &box : dialogs.boxes)
        boxes.push_back(box.text);
    EXPECT_EQ(boxes, GetParam().boxes);

    EXPECT_EQ(queryColumn(path, value), std::vector<std::string>{GetParam().whileRunning});
    // The end of the program, as the entry ends it.
    releaseDataAccess();
    EXPECT_EQ(queryColumn(path, value), std::vector<std::string>{GetParam().afterEnd});
    EXPECT_EQ(queryColumn(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

INSTANTIATE_TEST_SUITE_P(Cases, Durability, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// What another process sees of the file: every table's rows (sqlite_stat1
// and the FTS index's own tables too), its pages, and the journal mode in its
// header, as the sqlite3 shell prints them.
std::string otherProcessSees(const std::string &path)
{
    const std::string command = "sqlite3 " + shellQuote(path) +
                                " .dump 'PRAGMA page_count' 'PRAGMA freelist_count' 'PRAGMA journal_mode' 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start the sqlite3 shell");
    std::string out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (::pclose(pipe) != 0)
        throw std::runtime_error("the sqlite3 shell failed: " + out);
    return out;
}

// What a statement that SQLite counts as a query does to the file.
enum class Effect {
    Writes, // a change, which COMMIT puts in the file
    Reads,  // nothing
    Fails,  // "Error SQL..!!", nothing done
};

struct QueryThatWrites {
    const char *name;
    std::string schema;    // the file, made by another program
    std::string warmUp;    // run first by the user: a query that makes the next one worth its while
    std::string typed;     // the statement as the user types it
    Effect typedEffect;
    std::string viewQuery; // the same reached through the file's view w, which the user selects from
    Effect viewEffect;
};

const char *const kIndexed =
    "CREATE TABLE t(a INTEGER PRIMARY KEY, b); CREATE INDEX tb ON t(b);"
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100) INSERT INTO t SELECT x, x % 7 FROM c;";

const QueryThatWrites kQueriesThatWrite[] = {
    // PRAGMA optimize runs ANALYZE on the tables whose indexes the
    // connection's queries used: sqlite_stat1 is written.
    {"pragma_optimize", kIndexed, "SELECT count(*) FROM t WHERE b = 3", "SELECT * FROM pragma_optimize", Effect::Writes,
     "SELECT * FROM pragma_optimize", Effect::Writes},
    {"PRAGMA optimize, and pragma_optimize with its argument", kIndexed, "SELECT count(*) FROM t WHERE b = 3",
     "PRAGMA optimize", Effect::Writes, "SELECT * FROM pragma_optimize(0xfffe)", Effect::Writes},
    // optimize() merges the FTS index's segments into one.
    {"FTS4 optimize()",
     "CREATE VIRTUAL TABLE docs USING fts4(body); INSERT INTO docs VALUES ('one'); INSERT INTO docs VALUES ('two');"
     "INSERT INTO docs VALUES ('three');",
     "", "SELECT optimize(docs) FROM docs LIMIT 1", Effect::Writes, "SELECT optimize(docs) FROM docs LIMIT 1",
     Effect::Writes},
    // An honest FTS5 search reads.
    {"FTS5 search",
     "CREATE VIRTUAL TABLE f5 USING fts5(body); INSERT INTO f5 VALUES ('one two'); INSERT INTO f5 VALUES ('two');", "",
     "SELECT rowid FROM f5 WHERE f5 MATCH 'two' ORDER BY rank", Effect::Reads,
     "SELECT rowid FROM f5 WHERE f5 MATCH 'two' ORDER BY rank", Effect::Reads},
    // The switch to WAL rewrites the file's header and cannot be rolled
    // back: SQLite refuses it inside a transaction. The table-valued form
    // takes its one argument for the schema's name.
    {"journal_mode with an argument", kIndexed, "", "PRAGMA journal_mode = WAL", Effect::Fails,
     "SELECT * FROM pragma_journal_mode('wal')", Effect::Fails},
    // Freed pages at the end of the file go at COMMIT; neither this nor
    // wal_checkpoint has a table-valued form.
    {"incremental_vacuum",
     "PRAGMA auto_vacuum = INCREMENTAL; CREATE TABLE t(a INTEGER PRIMARY KEY, b);"
     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50) INSERT INTO t SELECT x, "
     "randomblob(3000) FROM c; DELETE FROM t WHERE a > 5;",
     "", "PRAGMA incremental_vacuum", Effect::Writes, "SELECT * FROM pragma_incremental_vacuum", Effect::Fails},
};

enum class Ending { Commit, Rollback, Quit };

// Whatever SQLite counts a statement as, its change reaches the file only at
// the user's COMMIT: another process sees the file as it was until then, and
// a ROLLBACK or the end of the program leaves it so. Each statement typed,
// and reached through a view of the file.
TEST(QueriesThatWrite, ReachTheFileOnlyAtTheUsersCommit)
{
    for (const QueryThatWrites &c : kQueriesThatWrite)
        for (const bool throughView : {false, true})
            for (const Ending ending : {Ending::Commit, Ending::Rollback, Ending::Quit}) {
                const Effect effect = throughView ? c.viewEffect : c.typedEffect;
                SCOPED_TRACE(std::string(c.name) + (throughView ? ", through the view" : ", typed") + ", then " +
                             (ending == Ending::Commit ? "COMMIT" : ending == Ending::Rollback ? "ROLLBACK" : "Quit"));
                TempDir dir;
                const std::string path = dir.file("data.db3");
                makeDatabase(path, c.schema + (throughView ? "CREATE VIEW w AS " + c.viewQuery + ";" : ""));
                const std::string before = otherProcessSees(path);

                FormSession session;
                ScriptedAnswerer dialogs;
                session.open(dialogs, path);
                ASSERT_TRUE(CONNECT);
                if (!c.warmUp.empty())
                    session.run(c.warmUp);
                session.run(throughView ? "SELECT * FROM w" : c.typed);
                std::vector<std::string> boxes;
                for (const MessageBoxCall &box : dialogs.boxes)
                    boxes.push_back(box.text);
                EXPECT_EQ(boxes, effect == Effect::Fails ? std::vector<std::string>{"Error SQL..!!"}
                                                         : std::vector<std::string>{});
                EXPECT_EQ(otherProcessSees(path), before) << "before the user's COMMIT";

                if (ending == Ending::Commit) {
                    session.run("COMMIT");
                    const std::string after = otherProcessSees(path);
                    EXPECT_EQ(after != before, effect == Effect::Writes) << after;
                } else if (ending == Ending::Rollback) {
                    session.run("ROLLBACK");
                    EXPECT_EQ(otherProcessSees(path), before) << "after the user's ROLLBACK";
                }
                releaseDataAccess();
                if (ending != Ending::Commit) {
                    EXPECT_EQ(otherProcessSees(path), before) << "after the program ended";
                }
                EXPECT_EQ(queryColumn(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
                if (HasFatalFailure())
                    return;
            }
}

} // namespace
