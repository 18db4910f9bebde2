// The connection and its transaction: opening a file, watching a running
// statement so that the window answers and Esc can stop it, the layer's
// BEGIN and its end.
#include "data/sqldb_p.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <sys/stat.h>

namespace {

// Whether stmt, or a statement it runs inside it on the same connection,
// writes. SQLite keeps every statement of a connection in one list, also
// those that a function or a virtual table prepares during a step.
bool writesNow(sqlite3_stmt *stmt)
{
    if (!sqlite3_stmt_readonly(stmt))
        return true;
    sqlite3 *db = sqlite3_db_handle(stmt);
    for (sqlite3_stmt *s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
        if (s != stmt && sqlite3_stmt_busy(s) && !sqlite3_stmt_readonly(s))
            return true;
    return false;
}

// SQLite calls this every thousand steps of its machine, inside a step or
// a prepare (also of the schema that a first statement reads). The window is
// kept answering from here; a non-zero answer stops the statement with
// SQLITE_INTERRUPT. The platform reads its clock only every few dozen calls.
int onProgress(void *running)
{
    auto &r = *static_cast<TSQLite3Connection::Running *>(running);
    // Only a statement that writes has a transaction to lose; preparing and
    // BEGIN write nothing. A query that SQLite counts as reading can run one
    // inside it (pragma_optimize's ANALYZE, FTS's optimize()), and a stop
    // there takes the whole transaction as well.
    const bool isWriting = r.stmt && writesNow(r.stmt);
    if (!pollLongWork(r.rows ? *r.rows : -1, isWriting))
        return 0;
    r.isStopped = true;
    return 1;
}

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// SQLite calls this while another process holds the lock a statement needs:
// a non-zero answer waits and tries again. The wait is given up after
// kBusyTimeoutMs, and is spent in short sleeps between which the window
// answers; Esc gives it up at once (a wait has undone nothing: no question).
int onBusy(void *running, int attempts)
{
    auto &r = *static_cast<TSQLite3Connection::Running *>(running);
    const std::int64_t now = nowMs();
    if (attempts == 0)
        r.busySinceMs = now;
    if (now - r.busySinceMs >= TSQLite3Connection::kBusyTimeoutMs)
        return 0;
    if (pollLongWorkNow(-1, false)) {
        r.isStopped = true;
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 1;
}

} // namespace

// ---- connection ----

TSQLite3Connection::TSQLite3Connection() = default;

TSQLite3Connection::~TSQLite3Connection()
{
    SETCONNECTED(false);
}

void TSQLite3Connection::SETCONNECTED(bool connected)
{
    runAside([&] {
        if (connected) {
            if (m_db)
                return;
            // A device, a pipe or a folder is no database: SQLite would take
            // /dev/zero for an empty one. A missing file becomes a new database.
            struct stat st {};
            if (::stat(DatabaseName.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                throw ESQLDatabaseError("unable to open database file: not a regular file", SQLITE_CANTOPEN);
            // SQLite hands back a handle even when the open fails: own it first.
            // The connection is used by one thread at a time (the work thread
            // while the window's thread waits for it), so it needs no lock of
            // its own: without one, each read of a value no longer takes and
            // drops a mutex (a tenth of a million-row fill).
            sqlite3 *opened = nullptr;
            const int rc = sqlite3_open_v2(DatabaseName.c_str(), &opened,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
            SqliteHandle db(opened);
            if (rc != SQLITE_OK)
                throwSqliteError(db.get(), rc);
            sqlite3_extended_result_codes(db.get(), 1);
            guardAgainstTheFile(db.get());
            // Another process's lock is waited for a while, then reported.
            sqlite3_busy_handler(db.get(), onBusy, &m_running);
            sqlite3_progress_handler(db.get(), 1000, onProgress, &m_running);
            m_db = std::move(db);
            return;
        }
        if (!m_db)
            return;
        // End every open result first: a pending statement would keep the file
        // open and locked. Closing rolls back a transaction still open.
        for (TSQLQuery *query : m_queries)
            query->endResult();
        m_readerStatements.clear();
        m_readers.clear();
        m_db.reset();
    });
}

void TSQLite3Connection::attach(TSQLQuery *query) { m_queries.push_back(query); }

void TSQLite3Connection::detach(TSQLQuery *query)
{
    m_queries.erase(std::remove(m_queries.begin(), m_queries.end(), query), m_queries.end());
}

// ---- transaction ----

void TSQLTransaction::begin(sqlite3 *db)
{
    const int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwSqliteError(db, rc, &m_connection->m_running);
}

void TSQLTransaction::beginFor(bool isControl)
{
    if (m_phase == Phase::Holding || m_phase == Phase::Ended)
        return;
    if (!m_connection || !m_connection->CONNECTED())
        throwNotConnected();
    if (m_phase == Phase::None) {
        sqlite3 *db = m_connection->handle();
        // A transaction SQLite has open already (never the case through the
        // layer alone) is taken as the layer's own, holding.
        if (!sqlite3_get_autocommit(db)) {
            m_phase = Phase::Holding;
            return;
        }
        begin(db);
        m_phase = Phase::Reading;
        m_reading = 0;
    }
    // The user's own BEGIN, SAVEPOINT or COMMIT acts on the layer's
    // transaction from now on, whatever it writes.
    if (isControl)
        m_phase = Phase::Holding;
    else
        ++m_reading;
}

void TSQLTransaction::endFor(bool isControl)
{
    if (!m_connection || !m_connection->CONNECTED())
        return;
    sqlite3 *db = m_connection->handle();
    switch (m_phase) {
    case Phase::None:
    case Phase::Ended:
        return;
    case Phase::Holding:
        // Out of the transaction: the user's COMMIT or ROLLBACK, or SQLite
        // rolled it back itself after a failure (a full disk, an I/O error,
        // a stopped write), after which the next statement begins anew.
        if (sqlite3_get_autocommit(db))
            m_phase = isControl ? Phase::Ended : Phase::None;
        return;
    case Phase::Reading:
        if (m_reading > 0)
            --m_reading;
        if (m_reading > 0)
            return;
        if (sqlite3_get_autocommit(db)) {
            m_phase = Phase::None;
            return;
        }
        // A change is pending, also one that a query made from inside it:
        // it is the user's to COMMIT or ROLLBACK.
        if (sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE) {
            m_phase = Phase::Holding;
            return;
        }
        // Only read, or a write that failed or changed nothing that SQLite
        // keeps (a checkpoint, a journal mode): the BEGIN holds nothing, and
        // its read lock goes now.
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
            m_phase = Phase::None;
        return;
    }
}
