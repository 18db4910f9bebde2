// What reaches the file: the layer's own BEGIN is never committed, so a change
// lasts only once the user runs COMMIT; from then on every statement takes
// effect at once. Each file is read by a second, independent connection.
#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DurabilityCase {
    const char *name;
    std::vector<std::string> typed; // run one after the other in the SQL browser
    std::string whileRunning;       // the value in the file while the program still runs
    std::string afterEnd;           // the value in the file after the program has ended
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
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text;

    EXPECT_EQ(queryColumn(path, value), std::vector<std::string>{GetParam().whileRunning});
    // The end of the program, as the entry ends it.
    releaseDataAccess();
    EXPECT_EQ(queryColumn(path, value), std::vector<std::string>{GetParam().afterEnd});
    EXPECT_EQ(queryColumn(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

INSTANTIATE_TEST_SUITE_P(Cases, Durability, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
