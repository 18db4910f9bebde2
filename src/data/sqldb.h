// The data-access layer: a connection, a transaction and a query over the
// SQLite C API, in the shape the program uses them. Every failure is one
// exception type carrying SQLite's code and message; the layer shows nothing.
#pragma once

#include "work/longwork.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class RowSink;

// Owners of SQLite's handles: each frees its handle on every way out.
struct SqliteClose {
    void operator()(sqlite3 *db) const noexcept; // sqlite3_close_v2
};
struct SqliteFinalize {
    void operator()(sqlite3_stmt *stmt) const noexcept; // sqlite3_finalize
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteClose>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

class ESQLDatabaseError : public std::runtime_error {
public:
    ESQLDatabaseError(const std::string &message, int code) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; } // SQLite's (extended) result code
private:
    int m_code;
};

// A statement the user stopped (Esc): no SQL error but the user's own
// choice, with SQLITE_INTERRUPT as its code. The result it was reading is
// ended like any failure's.
class EStatementStopped : public ESQLDatabaseError, public StoppedByUser {
public:
    EStatementStopped() : ESQLDatabaseError(kStatementStopped, kInterruptCode) {}

private:
    static constexpr int kInterruptCode = 9; // SQLITE_INTERRUPT
};

// The layer's error for a text that SQLite could not compile, which
// openQueryOnly tells apart from a failure of the statement once it runs.
class ESQLCompileError : public ESQLDatabaseError {
public:
    explicit ESQLCompileError(const ESQLDatabaseError &error) : ESQLDatabaseError(error) {}
};

// The error of a statement run without an open database.
[[noreturn]] void throwNotConnected();

class TSQLQuery;
class TSQLite3Connection;

// While it lives, no statement on the connection can change a database
// file: the program's own reads of a file (its summary, "List", "Field(s)",
// "SQL") run the file's views and virtual tables, whose functions could
// otherwise write. What the user types runs without it. Nothing when the
// connection is not open, or when the user set query_only already.
class ReadingOnly {
public:
    explicit ReadingOnly(TSQLite3Connection *connection);
    ~ReadingOnly();
    ReadingOnly(const ReadingOnly &) = delete;
    ReadingOnly &operator=(const ReadingOnly &) = delete;

private:
    sqlite3 *m_db = nullptr; // the connection whose query_only is put back off
};

class TSQLite3Connection {
public:
    TSQLite3Connection();
    ~TSQLite3Connection(); // closes; an open transaction is rolled back
    TSQLite3Connection(const TSQLite3Connection &) = delete;
    TSQLite3Connection &operator=(const TSQLite3Connection &) = delete;

    std::string DatabaseName; // the file's full path, UTF-8

    // Setting true opens the file (a missing one becomes a new, empty
    // database); nothing of its content is read yet. Setting false closes it:
    // the open results of its queries end first, so no lock is left behind.
    void SETCONNECTED(bool connected);
    bool CONNECTED() const { return m_db != nullptr; }
    void CLOSE() { SETCONNECTED(false); }

    sqlite3 *handle() const { return m_db.get(); } // valid while connected

    // How long a statement waits for another process's lock before it fails.
    static constexpr int kBusyTimeoutMs = 3000;

    // "List" of a table reads it over several connections of the file at
    // once, a range of rowids each, where that reads exactly what this
    // connection would (TSQLQuery::readTable).
    struct TableReaders {
        int count = 0;                    // 0: as many as the process may use of the cores, less one for the window, at most 8
        std::int64_t leastRowids = 65536; // a table whose rowids span fewer is read by one
        int tablesReadInParts = 0;        // so far, for the tests and the bench
        int rangesCut = 0;                // for a reader that had ended its own, so far
    };
    static TableReaders &tableReaders();
    static int coresToUse();      // the cores the process may run on
    static int readersOfAList();  // the readers a List in parts starts, as tableReaders says
    // A List in parts gives each reader a range of about as many rows. One
    // that ends first is given the later half of what another has left,
    // cut past the row that one has come to, so that one whose rows are
    // longer or whose core is slower does not hold up the end. The parts
    // it fills, so many a reader at most.
    static constexpr int kRangesPerReader = 8;
    // The rowids of a rowid table of db's main schema, first to last, cut
    // into about count ranges as a List in parts cuts them: each holds about
    // as many rows. Empty for a table without rows.
    static std::vector<std::pair<std::int64_t, std::int64_t>> rowidRanges(sqlite3 *db, const std::string &table,
                                                                          int count);

    // What the connection runs now, for SQLite's progress handler, which
    // keeps the window answering and stops a statement the user stops.
    struct Running {
        sqlite3_stmt *stmt = nullptr;        // the statement being stepped; nullptr while preparing or between steps
        const std::int64_t *rows = nullptr;  // records read so far, while a result is read into a list
        bool isStopped = false;              // the user's stop was passed to SQLite and not yet reported
        std::int64_t busySinceMs = 0;        // steady-clock time at which the wait for a lock began
    };

    // A reader's last statement (its connection's only one).
    struct ReaderStatement {
        std::string sql;
        StatementHandle stmt;
    };

private:
    friend class TSQLQuery;
    friend class TSQLTransaction;
    void attach(TSQLQuery *query);
    void detach(TSQLQuery *query);

    // The connections that read a table in parts, each set up as m_db is,
    // opened when first needed and kept while the file is open, and the
    // statement each read with last, kept for the next List of the table.
    sqlite3 *reader(std::size_t index);
    ReaderStatement &readerStatement(std::size_t index) { return m_readerStatements[index]; }

    SqliteHandle m_db;
    std::vector<SqliteHandle> m_readers;
    std::vector<ReaderStatement> m_readerStatements; // one for each reader; ended before them
    std::vector<TSQLQuery *> m_queries; // bound queries, whose statements must end before the close
    Running m_running;
};

class TSQLTransaction {
public:
    void SETDATABASE(std::shared_ptr<TSQLite3Connection> connection) { m_connection = std::move(connection); }
    const std::shared_ptr<TSQLite3Connection> &DATABASE() const { return m_connection; }
    // Active from the first statement that leaves a write pending or that
    // controls a transaction on: the layer's BEGIN holds the user's changes
    // until the user's COMMIT or ROLLBACK. Nothing commits or rolls back;
    // after a COMMIT typed by the user it stays active and no other BEGIN
    // follows, so later statements take effect at once.
    bool ACTIVE() const { return m_phase == Phase::Holding || m_phase == Phase::Ended; }
    // Before a statement runs: until the user's first COMMIT or ROLLBACK
    // every statement runs inside the layer's BEGIN, also one that SQLite
    // counts as reading, since a function or virtual table inside it can
    // still write (the ANALYZE of pragma_optimize, FTS's optimize()).
    // isControl: BEGIN, COMMIT, ROLLBACK, SAVEPOINT and the like, which make
    // it active at once.
    void beginFor(bool isControl);
    // After that statement has ended (run to its end, failed, reset or
    // finalized): a BEGIN that holds nothing of the user's, no write
    // pending, is ended at once, so that merely looking at a file leaves no
    // lock on it between statements and other programs go on writing it.
    // One that does stays open. isControl as above: the user's COMMIT or
    // ROLLBACK ends the layer's transaction for good.
    void endFor(bool isControl);
    // SQLite rolled the open transaction back itself, as it does when a
    // writing statement is stopped: the next statement begins a new one, as
    // after a fresh open.
    void forgetBegun()
    {
        m_phase = Phase::None;
        m_reading = 0;
    }

private:
    enum class Phase {
        None,    // no BEGIN of the layer open
        Reading, // BEGIN open for statements that have left no write pending yet
        Holding, // BEGIN open and holding a write or the user's own transaction control
        Ended,   // the user's COMMIT or ROLLBACK ended it: statements run as SQLite's own
    };
    void begin(sqlite3 *db);

    std::shared_ptr<TSQLite3Connection> m_connection;
    Phase m_phase = Phase::None;
    int m_reading = 0; // statements begun while Reading and not ended yet
};

// The statement text, a list of lines; the statement that runs is the lines
// joined with line breaks.
class TStringList {
public:
    void CLEAR() { m_lines.clear(); }
    void ADD(std::string_view line) { m_lines.emplace_back(line); }
    void ADD(const char *line) { m_lines.emplace_back(line); }
    // A line taken over whole: a script of some hundred megabytes is not
    // copied on its way to SQLite.
    void ADD(std::string &&line) { m_lines.push_back(std::move(line)); }
    int COUNT() const { return static_cast<int>(m_lines.size()); }
    const std::string &operator[](int i) const { return m_lines.at(static_cast<std::size_t>(i)); }
    std::string TEXT() const;
    // The same text, joined into joined only when there is more than one
    // line; the view lasts as long as the list and joined, unchanged.
    std::string_view TEXT(std::string &joined) const;

private:
    std::vector<std::string> m_lines;
};

class TField {
public:
    TField(TSQLQuery *query, int index, std::string name) : m_query(query), m_index(index), FieldName(std::move(name)) {}
    int index() const { return m_index; }
    // The value in the current record as text (NULL is empty text). The view
    // stays valid until the next NEXT or CLOSE of the query.
    std::string_view asText() const;
    std::string ASSTRING() const { return std::string(asText()); }

private:
    TSQLQuery *m_query;
    int m_index;

public:
    const std::string FieldName; // the column name SQLite reports (the alias after AS)
};

class TSQLQuery {
public:
    TSQLQuery();
    ~TSQLQuery();
    TSQLQuery(const TSQLQuery &) = delete;
    TSQLQuery &operator=(const TSQLQuery &) = delete;

    void SETDATABASE(std::shared_ptr<TSQLite3Connection> connection);
    void SETTRANSACTION(std::shared_ptr<TSQLTransaction> transaction);

    TStringList SQL;
    // Values bound, as text, to the statement's parameters ?1, ?2, ... at the
    // next OPEN or EXECSQL. CLOSE empties them, so a text typed later never
    // meets a value meant for another statement.
    TStringList PARAMS;

    // Ends the open result; afterwards no fields and EOF set.
    void CLOSE();
    // For a statement that returns rows: compiles the first statement of the
    // text, steps to its first row and makes the fields. On failure the query
    // stays closed and keeps its text.
    void OPEN();
    // For a text that came out of the database file, not from the user: opens
    // it as OPEN does, but only when it is one query (SELECT, VALUES or
    // WITH ... SELECT) that returns columns, only reads and has no
    // parameters. It is judged by what it compiles to inside
    // "SELECT * FROM (" ... ")", where nothing but a query can compile and
    // nothing can follow it; only then is the text compiled by itself.
    // False, with the query closed and nothing run, when the text is anything
    // else. A query that SQLite cannot compile (a table gone) throws
    // ESQLCompileError; a failure of its first step is the layer's error, as
    // for OPEN. PARAMS are not bound: a view's text has no parameters.
    bool openQueryOnly();
    // For a statement that returns no rows: runs the first statement of the
    // text to its end. The query stays closed.
    void EXECSQL();

    bool ACTIVE() const { return m_stmt != nullptr; }
    // Lets go of the file between two actions of the user: an open result
    // that SQLite has not read to its end holds a read lock, under which no
    // other program can write. The current record is kept; a later NEXT
    // runs the statement again up to it and goes on from there.
    void releaseLock();
    int FIELDCOUNT() const { return static_cast<int>(m_fields.size()); }
    const TField &FIELDS(int index) const { return m_fields.at(static_cast<std::size_t>(index)); }
    // The following record becomes current; past the last, EOF is set and
    // the last record stays current.
    void NEXT();
    bool EOF_() const { return m_isEof; }
    // Records of the result opened last that have been read so far.
    int RECORDCOUNT() const { return static_cast<int>(m_recordCount); }

    // Reads the rest of the result, from the current record on, into sink:
    // one row per record, in one piece, with no copy of a text but the one
    // the sink makes. Afterwards the query is as after NEXT past the last
    // record, the last one current; a failure of a step ends the result the
    // same way, and a failure of the sink leaves the record it refused
    // current. Throws the layer's error or the sink's.
    void readAll(RowSink &sink);
    // The same for the result of SELECT * FROM table, just opened: where the
    // sink takes parts and the file allows, the table is read over several
    // connections at once, a range of rowids each, and the parts are put
    // into the sink in rowid order. Only where those readers see exactly what
    // this connection sees: the file is not in WAL mode, the connection holds
    // no write of its own, the table is an ordinary rowid table of the main
    // schema that nothing of the temporary one hides, and SQLite scans it in
    // rowid order. Otherwise, or when a reader cannot begin, as readAll.
    void readTable(RowSink &sink, const std::string &table);

private:
    friend class TField;
    friend class TSQLite3Connection; // ends the result when the connection closes
    std::string_view fieldText(int index);
    void endResult();
    StatementHandle prepareFirst(sqlite3 *db);
    void openStatement(StatementHandle stmt);         // the first step and the fields of a compiled statement
    sqlite3 *begin();
    bool openQueryOnlyHere();               // openQueryOnly, on the thread that runs statements
    void beginFor(sqlite3_stmt *stmt);      // the layer's BEGIN before a statement; m_isControl and m_isBegun set
    void statementEnded();                  // the statement begun last is over: the transaction may end
    bool resumeParked();                    // a released result run again up to its current record; false when it ends first
    int step(sqlite3_stmt *stmt);           // one step; a failure becomes the layer's error
    int stepped(sqlite3_stmt *stmt, int rc); // what step does once SQLite's step has given rc
    void stopBetweenSteps();                // the user's stop, asked for while no step runs
    int stepOrEnd();                        // one step of the open result; past its end or on a failure it ends
    int steppedOrEnd(int rc);               // the same once SQLite's step has given rc
    void keepFromSink(const RowSink &sink, int row); // the sink's copy of a record becomes the current one
    bool readTableInParts(RowSink &sink, const std::string &table); // false: read it as one

    std::shared_ptr<TSQLite3Connection> m_connection;
    std::shared_ptr<TSQLTransaction> m_transaction;
    StatementHandle m_stmt;             // the open result, or empty when closed
    std::vector<TField> m_fields;
    bool m_isEof = true;
    bool m_isPastEnd = false;           // stepped beyond the last row: values are cached
    bool m_isParked = false;            // reset by releaseLock before its end: the current record is cached
    bool m_isReadOnly = true;           // the open result's statement writes nothing (sqlite3_stmt_readonly)
    bool m_isControl = false;           // the statement begun last acts on the transaction (COMMIT, ROLLBACK, ...)
    bool m_isBegun = false;             // the transaction counts the statement begun last as running
    std::int64_t m_recordCount = 0;
    std::uint64_t m_row = 1;            // counts records made current, for the cache
    std::vector<std::string> m_text;    // each field's text in the current record
    std::vector<std::uint64_t> m_textRow; // which record m_text[i] belongs to
};
