// Files as honest applications make them: JSON in generated columns, CHECKs,
// indexes and views; FTS kept by triggers; R*Tree; the math functions; STRICT
// and WITHOUT ROWID tables; views over views. Each must behave exactly as in
// the sqlite3 shell: it opens, every table and view lists the rows of
// SELECT * FROM it, Field(s) and SQL show what SQLite says, a typed query
// gives the shell's rows, and typed writes that fire the file's triggers
// leave, after COMMIT, the file that the shell's same writes leave.
#include "support/testsupport.h"

#include "data/globals.h"
#include "data/sqldb.h"
#include "data/sqlquote.h"
#include "data/valuetext.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Each entry is plain data, and checkHonestFile gives it meaning. A write carries no closing
// semicolon and no COMMIT of its own, because the checker adds ";\n" to each one for the shell's
// script and types COMMIT itself. The writes run twice, once in the window and once in the shell,
// so their results must not depend on time or chance, or the two dumps would differ.
struct HonestFile {
    const char *name;
    std::string schema;              // the application's own making of the file
    std::string query;               // typed in the SQL browser: its rows as the shell gives them
    std::vector<std::string> writes; // typed, then COMMIT; the shell runs the same on a copy
};

// The triggers are part of what is compared. In the last entry, inserting key 'e' into kv fires
// kv_ai, which puts length('e') * 3 = 3 into m, so a trigger that did not run in the window would
// show up as a missing row in the dump.
const std::vector<HonestFile> &honestFiles()
{
    // Built on the first call and kept for the whole run, so the reference returned stays valid.
    // Letters outside ASCII are written as UTF-8 bytes in hex escapes; such an escape swallows any
    // hex digits that follow it, so a literal must be split where the next letter is a to f.
    static const std::vector<HonestFile> all = {
        {"JSON in generated columns, a CHECK, an index, a trigger and views",
         "CREATE TABLE people(id INTEGER PRIMARY KEY, data TEXT,"
         " name TEXT GENERATED ALWAYS AS (json_extract(data, '$.name')) VIRTUAL,"
         " age INT GENERATED ALWAYS AS (json_extract(data, '$.age')) STORED);"
         "CREATE TABLE docs(id INTEGER PRIMARY KEY, doc TEXT CHECK (json_valid(doc)));"
         "CREATE INDEX docs_kind ON docs(json_extract(doc, '$.kind'));"
         "CREATE TRIGGER people_ai AFTER INSERT ON people BEGIN"
         " INSERT INTO docs(doc) VALUES (json_object('kind', 'person', 'name', new.name)); END;"
         "INSERT INTO people(data) VALUES ('{\"name\":\"Ann\",\"age\":31}'), ('{\"name\":\"Bo\",\"age\":7}');"
         "INSERT INTO docs(doc) VALUES ('{\"kind\":\"a\",\"tags\":[1,2.5,\"x\"]}'), ('{\"kind\":\"b\",\"tags\":{\"k\":[3]}}');"
         "CREATE VIEW adults AS SELECT name, age, json_object('n', name) AS j, data -> '$.age' AS a,"
         " data ->> '$.name' AS n FROM people WHERE json_extract(data, '$.age') >= 18;"
         "CREATE VIEW tags AS SELECT d.id, e.key, e.value, e.type FROM docs d, json_each(d.doc, '$.tags') e;"
         "CREATE VIEW tree AS SELECT d.id, t.fullkey, t.atom, t.type FROM docs d, json_tree(d.doc) t;"
         "CREATE VIEW kinds AS SELECT json_group_array(json_extract(doc, '$.kind')) AS k FROM docs;",
         "SELECT id, doc FROM docs WHERE json_extract(doc, '$.kind') = 'b'",
         {"INSERT INTO people(data) VALUES ('{\"name\":\"Cy\",\"age\":40}')",
          "UPDATE people SET data = json_set(data, '$.age', 8) WHERE id = 2"}},
        {"FTS5 with external content kept by triggers, a MATCH view and a rebuild",
         "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
         "CREATE VIRTUAL TABLE notes_fts USING fts5(body, content='notes', content_rowid='id');"
         "CREATE TRIGGER notes_ai AFTER INSERT ON notes BEGIN"
         " INSERT INTO notes_fts(rowid, body) VALUES (new.id, new.body); END;"
         "CREATE TRIGGER notes_ad AFTER DELETE ON notes BEGIN"
         " INSERT INTO notes_fts(notes_fts, rowid, body) VALUES ('delete', old.id, old.body); END;"
         "CREATE TRIGGER notes_au AFTER UPDATE ON notes BEGIN"
         " INSERT INTO notes_fts(notes_fts, rowid, body) VALUES ('delete', old.id, old.body);"
         " INSERT INTO notes_fts(rowid, body) VALUES (new.id, new.body); END;"
         "INSERT INTO notes(body) VALUES ('the quick brown fox'), ('a lazy dog'), ('quick thinking');"
         "CREATE VIEW quick AS SELECT rowid, body, bm25(notes_fts) AS rank FROM notes_fts"
         " WHERE notes_fts MATCH 'quick' ORDER BY rowid;"
         "CREATE VIEW marked AS SELECT highlight(notes_fts, 0, '[', ']') AS h,"
         " snippet(notes_fts, 0, '<', '>', '...', 4) AS s FROM notes_fts WHERE notes_fts MATCH 'dog OR fox';",
         "SELECT rowid, body FROM notes_fts WHERE notes_fts MATCH 'quick' ORDER BY rank",
         {"INSERT INTO notes(body) VALUES ('x')", "UPDATE notes SET body = 'slow fox' WHERE id = 1",
          "DELETE FROM notes WHERE id = 2", "INSERT INTO notes_fts(notes_fts) VALUES ('rebuild')"}},
        {"FTS4 with porter, FTS3 with unicode61, and views over them",
         "CREATE VIRTUAL TABLE docs USING fts4(title, body, tokenize=porter);"
         "INSERT INTO docs VALUES ('Running', 'runners run quickly'), ('Swim', 'swimming is fun');"
         "CREATE VIRTUAL TABLE words USING fts3(w, tokenize=unicode61 \"remove_diacritics=1\");"
         "INSERT INTO words VALUES ('caf\xC3\xA9 cr\xC3\xA8me'), ('na\xC3\xAFve');"
         "CREATE TABLE log(t TEXT);"
         "CREATE TRIGGER log_ai AFTER INSERT ON log BEGIN INSERT INTO docs VALUES (new.t, new.t); END;"
         "CREATE VIEW runs AS SELECT title, snippet(docs) AS s, offsets(docs) AS o FROM docs WHERE docs MATCH 'run';"
         "CREATE VIEW cafe AS SELECT w, matchinfo(words) AS m FROM words WHERE words MATCH 'cafe';",
         "SELECT title FROM docs WHERE docs MATCH 'swim'",
         {"INSERT INTO docs VALUES ('Walk', 'walked far')", "INSERT INTO words VALUES ('r\xC3\xA9sum\xC3\xA9')",
          "INSERT INTO log VALUES ('ran home')"}},
        {"R*Tree with a view and a trigger",
         "CREATE VIRTUAL TABLE boxes USING rtree(id, minx, maxx, miny, maxy);"
         "INSERT INTO boxes VALUES (1, 0, 10, 0, 10), (2, 5, 15, 5, 15), (3, 20, 30, 20, 30);"
         "CREATE TABLE places(id INTEGER PRIMARY KEY, name TEXT);"
         "INSERT INTO places VALUES (1, 'park'), (2, 'lake'), (3, 'hill');"
         "CREATE TRIGGER places_ad AFTER DELETE ON places BEGIN DELETE FROM boxes WHERE id = old.id; END;"
         "CREATE VIEW near AS SELECT p.name, b.minx, b.maxx FROM boxes b JOIN places p ON p.id = b.id"
         " WHERE b.maxx >= 8 AND b.minx <= 12 ORDER BY p.id;",
         "SELECT id FROM boxes WHERE minx >= 4 ORDER BY id",
         {"INSERT INTO boxes VALUES (4, 1, 2, 3, 4)", "DELETE FROM places WHERE id = 3"}},
        {"the math functions, STRICT and WITHOUT ROWID tables, views over views",
         "CREATE TABLE m(x REAL) STRICT;"
         "INSERT INTO m VALUES (2.0), (10.0), (0.5);"
         "CREATE TABLE kv(k TEXT PRIMARY KEY, v ANY) STRICT, WITHOUT ROWID;"
         "INSERT INTO kv VALUES ('a', 1), ('b', 'two'), ('c', x'00ff'), ('d', 2.5);"
         "CREATE TRIGGER kv_ai AFTER INSERT ON kv BEGIN INSERT INTO m VALUES (length(new.k) * 3); END;"
         "CREATE VIEW maths AS SELECT x, sqrt(x) AS r, log10(x) AS l, pow(x, 2) AS p, pi() AS pi, ceil(x) AS c,"
         " floor(x) AS f, atan2(x, 1) AS a FROM m;"
         "CREATE VIEW roots AS SELECT r FROM maths WHERE r > 1;"
         "CREATE VIEW rootsof AS SELECT * FROM roots;",
         "SELECT k, typeof(v), v FROM kv ORDER BY k DESC",
         {"INSERT INTO kv VALUES ('e', NULL)", "UPDATE m SET x = exp(1) WHERE x = 0.5"}},
    };
    return all;
}

// What the sqlite3 shell prints for a command line, its errors too.
std::string shell(const std::string &arguments)
{
    // The string goes through the system's command shell, so callers quote paths and SQL with
    // shellQuote. Error output is folded into the same pipe, which lets the exception below quote
    // it.
    FILE *pipe = ::popen(("sqlite3 " + arguments + " 2>&1").c_str(), "r");
    // A null pipe means that no process could be started. A missing sqlite3 program is not noticed
    // here but by the exit status at pclose.
    if (!pipe)
        throw std::runtime_error("cannot start the sqlite3 shell");
    std::string out;
    char buffer[65536];
    // Reads until the pipe is at its end, since closing it early could cut the shell off while it
    // still writes. Appending by length keeps zero bytes too.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // pclose waits for the process and returns its status, so a failed statement or a lock that
    // outlasts the timeout becomes an exception. Unlike a failed ASSERT in checkHonestFile, an
    // exception that nobody catches leaves the whole test, with the remaining entries unchecked.
    if (::pclose(pipe) != 0)
        throw std::runtime_error("the sqlite3 shell failed: " + out);
    return out;
}

// The SQL text box is compared with CR LF line ends, while sqlite_master keeps the text as it was
// typed. "a\nb" becomes "a\r\nb"; text that already has CR LF would get a second CR, so pass it
// bare line feeds.
std::string withCrLf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Comparing this list with an empty one, rather than checking a count, makes a failure print the
// messages that came up.
std::vector<std::string> texts(const ScriptedAnswerer &dialogs)
{
    std::vector<std::string> all;
    for (const MessageBoxCall &b : dialogs.boxes)
        all.push_back(b.text);
    return all;
}

// One file through the window; a fatal failure ends only this file's checks.
void checkHonestFile(const HonestFile &c)
{
    {
        // Declared first and so destroyed last: the session and its answerer are gone before the
        // directory that holds their file.
        TempDir dir;
        const std::string path = dir.file("honest.db");
        const std::string copy = dir.file("shell.db");
        makeDatabase(path, c.schema);
        // The twin is taken before the window touches the original, so both start out equal and a
        // later difference can come only from how the writes were carried out.
        std::filesystem::copy_file(path, copy);
        // This dump serves twice: the file must still match it while the writes are pending, and
        // must differ from it after COMMIT.
        const std::string before = shell(shellQuote(path) + " .dump");

        CursorAnswerer dialogs;
        FormSession session;
        session.open(dialogs, path);
        ASSERT_TRUE(CONNECT);
        TFORM1 *f = session.form();
        EXPECT_EQ(f->LBLDBLOC->GETCAPTION(), path);
        EXPECT_EQ(f->LBLDBLOC1->GETCAPTION(), "Status = Connected");
        // plainRows puts the column names in row 0, so [1][0] is the first value. The tables that
        // FTS and R*Tree create for their own storage are of type 'table' too and are counted.
        EXPECT_EQ(f->LBLDBLOC6->GETCAPTION(),
                  "Table = " + plainRows(path, "SELECT count(*) FROM sqlite_master WHERE type = 'table'")[1][0]);
        EXPECT_EQ(f->LBLDBLOC7->GETCAPTION(),
                  "View = " + plainRows(path, "SELECT count(*) FROM sqlite_master WHERE type = 'view'")[1][0]);
        Rows listed = plainRows(path, std::string(kTableListLines[0]) + kTableListLines[1]);
        // The row of column names is dropped because cells gives the data rows alone. The check
        // after it is fatal since the loop below picks objects in the window by these names.
        listed.erase(listed.begin());
        ASSERT_EQ(FormSession::cells(f->LISTTBL), listed);

        for (const auto &object : listed) {
            const std::string &name = object[0];
            SCOPED_TRACE(name);
            session.onObject(name, f->BUTTON7);
            EXPECT_EQ(session.topPanel(), f->PNLBROW);
            // The header row stays in on both sides here, so column names are compared as well as
            // values. Neither side sorts; both rely on SQLite giving the same order for the same
            // statement.
            EXPECT_EQ(FormSession::shown(f->LISTBROW), plainRows(path, "SELECT * FROM " + quoteIdentifier(name)));
            // Closes the viewer, so that the table list is in front again for the next button.
            FormSession::click(f->BUTTON10);
            session.onObject(name, f->BUTTON8);
            Rows fields = plainRows(path, "PRAGMA table_info(" + quoteIdentifier(name) + ")");
            fields.erase(fields.begin());
            EXPECT_EQ(FormSession::cells(f->LISTDETIL), fields);
            session.onObject(name, f->BUTTON9);
            // An object's indexes and triggers share its tbl_name: docs also matches docs_kind.
            // The first match is taken, which is the table itself because it was created before
            // them. The name is pasted between single quotes as it is, so names in the schemas
            // must not contain one.
            EXPECT_EQ(f->SQLTEXT->GETCAPTION(),
                      withCrLf(plainRows(path, "SELECT sql FROM sqlite_master WHERE tbl_name = '" + name + "'")[1][0]));
            // The boxes are not cleared anywhere in this function, so each such check covers
            // everything since the file was opened.
            EXPECT_EQ(texts(dialogs), std::vector<std::string>{});
        }

        f->MAINMENU1->CHOOSE(N4);
        session.run(c.query);
        EXPECT_EQ(FormSession::shown(f->LISTDATA), plainRows(path, c.query));
        std::string script;
        // The same statements go to the window one at a time and into a script for the shell, each
        // ended by a semicolon and a line feed.
        for (const std::string &write : c.writes) {
            session.run(write);
            script += write + ";\n";
        }
        EXPECT_EQ(texts(dialogs), std::vector<std::string>{});
        // Nothing reaches the file before the user's COMMIT.
        EXPECT_EQ(shell(shellQuote(path) + " .dump"), before);
        session.run("COMMIT");
        EXPECT_EQ(texts(dialogs), std::vector<std::string>{});
        // The script has no BEGIN, so the shell commits each statement by itself, while the window
        // commits them together. The output is not needed; a failing statement throws.
        shell(shellQuote(copy) + " " + shellQuote(script));
        const std::string after = shell(shellQuote(path) + " .dump");
        // Without this, writes that changed nothing on either side would pass the comparison that
        // follows.
        EXPECT_NE(after, before);
        EXPECT_EQ(after, shell(shellQuote(copy) + " .dump"));
        // A dump gives schema and rows but not the contents of ordinary indexes, so damage there
        // needs a check of its own.
        EXPECT_EQ(shell(shellQuote(path) + " 'PRAGMA integrity_check'"), "ok\n");
    }
}

} // namespace

TEST(HonestFiles, BehaveAsInTheSqliteShell)
{
    // Asked once up front, so that a machine without the shell gets this plain message instead of
    // an exception from the first dump.
    ASSERT_EQ(std::system("sqlite3 -version >/dev/null 2>&1"), 0) << "the sqlite3 shell is needed (scripts/deps.sh test)";
    for (const HonestFile &c : honestFiles()) {
        SCOPED_TRACE(c.name);
        checkHonestFile(c);
    }
}

// Looking at a file leaves other programs free to write it: no lock is held
// between the user's actions, only while a statement runs or while a change
// of the user's is pending, which reaches the file at the user's COMMIT.
TEST(OtherPrograms, WriteTheFileWhileTheUserBrowsesIt)
{
    ASSERT_EQ(std::system("sqlite3 -version >/dev/null 2>&1"), 0) << "the sqlite3 shell is needed (scripts/deps.sh test)";
    TempDir dir;
    const std::string path = dir.file("shared.db");
    makeDatabase(path, "CREATE TABLE t(a); CREATE INDEX t_a ON t(a); INSERT INTO t VALUES (1);"
                       "CREATE VIEW v AS SELECT a FROM t;");
    // The next number to insert. The table starts with 1 and each outside write adds one more, so
    // it holds 1 to next - 1 as long as they all succeed.
    int next = 2;
    // Another program's write, waiting up to 3 s for a lock as applications do.
    const auto otherWrites = [&] {
        // If the window still held a lock, the shell would give up after the 3 seconds and exit
        // with an error, which shell turns into the exception that EXPECT_NO_THROW reports.
        shell("-cmd '.timeout 3000' " + shellQuote(path) + " 'INSERT INTO t VALUES (" + std::to_string(next++) + ")'");
    };
    // Reads by path and not through the window's session, so it sees what has been committed to
    // the file.
    const auto inFile = [&] { return queryColumn(path, "SELECT a FROM t ORDER BY a"); };
    CursorAnswerer dialogs;
    FormSession session;
    TFORM1 *f = session.form();
    session.open(dialogs, path);
    ASSERT_TRUE(CONNECT);
    EXPECT_NO_THROW(otherWrites()) << "after Find";
    for (TControl *button : {f->BUTTON7, f->BUTTON8, f->BUTTON9}) {
        for (const char *object : {"t", "v"}) {
            session.onObject(object, button);
            // Not each button need bring the viewer to the front, so it is closed only when it is
            // there.
            if (session.topPanel() == f->PNLBROW)
                FormSession::click(f->BUTTON10);
            EXPECT_NO_THROW(otherWrites()) << "after a button on " << object;
        }
    }
    f->MAINMENU1->CHOOSE(N4);
    session.run("SELECT a FROM t ORDER BY a");
    // One write after Find and six in the loop, three buttons times two objects, raise next from 2
    // to 9, so 8 rows are expected. This also shows that the window sees rows added after it
    // opened the file.
    EXPECT_EQ(FormSession::cells(f->LISTDATA).size(), static_cast<std::size_t>(next - 1));
    EXPECT_NO_THROW(otherWrites()) << "after Run";
    // Taken after the last outside write, so it holds 1 to 9. No outside write is tried while the
    // user's change is pending, since it would wait for the lock and fail.
    const std::vector<std::string> before = inFile();

    // The user's own change is pending: the file keeps it out until COMMIT.
    session.run("INSERT INTO t VALUES (100)");
    EXPECT_EQ(inFile(), before);
    session.run("COMMIT");
    std::vector<std::string> committed = before;
    // 100 is larger than the numbers already there, so ORDER BY a puts it last and appending it
    // gives the expected order.
    committed.push_back("100");
    EXPECT_EQ(inFile(), committed);
    EXPECT_NO_THROW(otherWrites()) << "after the user's COMMIT";
    EXPECT_EQ(texts(dialogs), std::vector<std::string>{});
}
