// The connection and its transaction: opening a file, watching a running
// statement so that the window answers and Esc can stop it, BEGIN.
#include "data/sqldb_p.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <sys/stat.h>

namespace {

// SQLite calls this every thousand steps of its machine, inside a step or
// a prepare (also of the schema that a first statement reads). The window is
// kept answering from here; a non-zero answer stops the statement with
// SQLITE_INTERRUPT. The platform reads its clock only every few dozen calls.
int onProgress(void *running)
{
    auto &r = *static_cast<TSQLite3Connection::Running *>(running);
    // Only a statement that writes has a transaction to lose; preparing and
    // BEGIN write nothing.
    const bool isWriting = r.stmt && !sqlite3_stmt_readonly(r.stmt);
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

void TSQLTransaction::ensureBegun()
{
    if (m_isActive)
        return;
    if (!m_connection || !m_connection->CONNECTED())
        throwNotConnected();
    sqlite3 *db = m_connection->handle();
    const int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwSqliteError(db, rc, &m_connection->m_running);
    m_isActive = true;
}

