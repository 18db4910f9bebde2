#include "data/sqldb.h"

#include "data/valuetext.h"

#include <algorithm>
#include <chrono>
#include <sqlite3.h>

namespace {

// The one place where a failure of SQLite becomes an error of the layer.
[[noreturn]] void raise(sqlite3 *db, int rc)
{
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    const char *message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw ESQLDatabaseError(message ? message : "unknown SQLite error", code ? code : rc);
}

[[noreturn]] void notConnected()
{
    throw ESQLDatabaseError("the database is not connected", SQLITE_MISUSE);
}

int g_readTimeLimitMs = TSQLite3Connection::kReadTimeLimitMs;

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A limit that is armed but whose clock has not started yet.
constexpr std::int64_t kClockNotStarted = -1;

// SQLite calls this every few thousand virtual-machine steps; a non-zero
// answer stops the statement with SQLITE_INTERRUPT. The clock starts at the
// first call: a step of a million-row list takes far fewer steps than that,
// and reading the clock at every step was a tenth of the list's time.
int onProgress(void *deadlineMs)
{
    std::int64_t &deadline = *static_cast<std::int64_t *>(deadlineMs);
    if (deadline == 0)
        return 0;
    if (deadline == kClockNotStarted) {
        deadline = nowMs() + g_readTimeLimitMs;
        return 0;
    }
    return nowMs() > deadline ? 1 : 0;
}

std::string stoppedText()
{
    return "the statement ran longer than " + std::to_string(g_readTimeLimitMs / 1000) + " seconds and was stopped";
}

// The read time limit for one call of the layer that steps a statement.
class ReadClock {
public:
    ReadClock(std::int64_t &deadlineMs, sqlite3_stmt *stmt) : m_deadlineMs(deadlineMs)
    {
        m_deadlineMs = g_readTimeLimitMs > 0 && sqlite3_stmt_readonly(stmt) ? kClockNotStarted : 0;
    }
    ~ReadClock() { m_deadlineMs = 0; }
    ReadClock(const ReadClock &) = delete;
    ReadClock &operator=(const ReadClock &) = delete;
    bool isOver() const { return m_deadlineMs > 0 && nowMs() > m_deadlineMs; }

private:
    std::int64_t &m_deadlineMs;
};

} // namespace

// ---- connection ----

TSQLite3Connection::TSQLite3Connection() = default;

TSQLite3Connection::~TSQLite3Connection()
{
    SETCONNECTED(false);
}

void TSQLite3Connection::SETCONNECTED(bool connected)
{
    if (connected) {
        if (m_db)
            return;
        sqlite3 *db = nullptr;
        // SQLite hands back a handle even when the open fails: own it first.
        // The connection lives on the window's one thread, so it needs no
        // lock of its own: without one, each read of a value no longer takes
        // and drops a mutex (a tenth of a million-row fill).
        const int rc = sqlite3_open_v2(DatabaseName.c_str(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            const int code = db ? sqlite3_extended_errcode(db) : rc;
            sqlite3_close(db);
            throw ESQLDatabaseError(message, code);
        }
        sqlite3_extended_result_codes(db, 1);
        // Another process's lock is waited for a while, then reported.
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        sqlite3_progress_handler(db, 1000, onProgress, &m_readDeadlineMs);
        m_db = db;
        return;
    }
    if (!m_db)
        return;
    // End every open result first: a pending statement would keep the file
    // open and locked. Closing rolls back a transaction still open.
    for (TSQLQuery *query : m_queries)
        query->connectionClosing();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void TSQLite3Connection::attach(TSQLQuery *query) { m_queries.push_back(query); }

void TSQLite3Connection::detach(TSQLQuery *query)
{
    m_queries.erase(std::remove(m_queries.begin(), m_queries.end(), query), m_queries.end());
}

void TSQLite3Connection::setReadTimeLimitMs(int ms) { g_readTimeLimitMs = ms; }
int TSQLite3Connection::readTimeLimitMs() { return g_readTimeLimitMs; }

// ---- transaction ----

void TSQLTransaction::ensureBegun()
{
    if (m_isActive)
        return;
    if (!m_connection || !m_connection->CONNECTED())
        notConnected();
    sqlite3 *db = m_connection->handle();
    const int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        raise(db, rc);
    m_isActive = true;
}

// ---- statement text ----

std::string TStringList::TEXT() const
{
    std::string text;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (i)
            text += '\n';
        text += m_lines[i];
    }
    return text;
}

// ---- field ----

std::string_view TField::asText() const { return m_query->fieldText(m_index); }

// ---- query ----

TSQLQuery::TSQLQuery() = default;

TSQLQuery::~TSQLQuery()
{
    endResult();
    if (m_connection)
        m_connection->detach(this);
}

void TSQLQuery::SETDATABASE(std::shared_ptr<TSQLite3Connection> connection)
{
    endResult();
    if (m_connection)
        m_connection->detach(this);
    m_connection = std::move(connection);
    if (m_connection)
        m_connection->attach(this);
}

void TSQLQuery::SETTRANSACTION(std::shared_ptr<TSQLTransaction> transaction)
{
    m_transaction = std::move(transaction);
}

void TSQLQuery::CLOSE()
{
    endResult();
    PARAMS.CLEAR();
}

void TSQLQuery::endResult()
{
    if (m_stmt) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
    m_fields.clear();
    m_text.clear();
    m_textRow.clear();
    m_isEof = true;
    m_isPastEnd = false;
    m_isBorrowed = false;
}

void TSQLQuery::connectionClosing() { endResult(); }

sqlite3 *TSQLQuery::begin()
{
    if (!m_connection || !m_connection->CONNECTED())
        notConnected();
    if (m_transaction)
        m_transaction->ensureBegun();
    return m_connection->handle();
}

// Only the first statement of the text is compiled; the rest is ignored.
sqlite3_stmt *TSQLQuery::prepareFirst(sqlite3 *db)
{
    const std::string text = SQL.TEXT();
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        raise(db, rc);
    }
    // No statement and no error: the text is empty, blank or a comment.
    if (!stmt)
        throw ESQLDatabaseError("the SQL text holds no statement", SQLITE_ERROR);
    for (int i = 0; i < PARAMS.COUNT(); ++i) {
        const std::string &value = PARAMS[i];
        const int bound = sqlite3_bind_text(stmt, i + 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        if (bound != SQLITE_OK) {
            sqlite3_finalize(stmt);
            raise(db, bound);
        }
    }
    return stmt;
}

void TSQLQuery::OPEN()
{
    endResult();
    sqlite3 *db = begin();
    sqlite3_stmt *stmt = prepareFirst(db);
    int rc;
    bool isStopped;
    {
        ReadClock clock(m_connection->m_readDeadlineMs, stmt);
        rc = sqlite3_step(stmt);
        isStopped = rc == SQLITE_INTERRUPT && clock.isOver();
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        // With prepare_v2 the step's code and message are the real ones;
        // finalize would repeat the code, so read the message before.
        const int code = sqlite3_extended_errcode(db);
        std::string message = isStopped ? stoppedText() : sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        throw ESQLDatabaseError(message, code);
    }
    m_stmt = stmt;
    const int columns = sqlite3_column_count(stmt);
    m_fields.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        const char *name = sqlite3_column_name(stmt, i);
        m_fields.emplace_back(this, i, name ? name : "");
    }
    m_text.assign(static_cast<std::size_t>(columns), std::string());
    m_textRow.assign(static_cast<std::size_t>(columns), 0);
    ++m_row;
    if (rc == SQLITE_ROW) {
        m_isEof = false;
        m_recordCount = 1;
    } else {
        // No row: the fields exist, their values are empty.
        m_isEof = true;
        m_isPastEnd = true;
        m_recordCount = 0;
    }
}

void TSQLQuery::EXECSQL()
{
    endResult();
    sqlite3 *db = begin();
    sqlite3_stmt *stmt = prepareFirst(db);
    int rc;
    bool isStopped = false;
    {
        // The limit covers the whole run: a reading statement that yields
        // rows without end steps quickly each time.
        ReadClock clock(m_connection->m_readDeadlineMs, stmt);
        do {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW && clock.isOver())
                rc = SQLITE_INTERRUPT;
        } while (rc == SQLITE_ROW);
        isStopped = rc == SQLITE_INTERRUPT && clock.isOver();
    }
    if (rc != SQLITE_DONE) {
        const int code = isStopped ? SQLITE_INTERRUPT : sqlite3_extended_errcode(db);
        std::string message = isStopped ? stoppedText() : sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        throw ESQLDatabaseError(message, code);
    }
    sqlite3_finalize(stmt);
}

std::string_view TSQLQuery::fieldText(int index)
{
    const auto i = static_cast<std::size_t>(index);
    if (i >= m_text.size())
        throw ESQLDatabaseError("no field " + std::to_string(index) + " in the result", SQLITE_RANGE);
    if (m_textRow[i] != m_row) {
        if (m_isPastEnd || !m_stmt)
            m_text[i].clear(); // a result without rows: empty values
        else
            valueText(m_stmt, index, m_text[i]);
        m_textRow[i] = m_row;
    }
    return m_text[i];
}

void TSQLQuery::borrowRecord(std::span<std::string_view> texts, char *scratch)
{
    const std::size_t fields = std::min(texts.size(), m_text.size());
    m_isBorrowed = m_stmt != nullptr && !m_isPastEnd;
    if (m_isBorrowed) {
        // Straight from the row, a cached field too: it is the same value.
        recordTextViews(m_stmt, texts.first(fields), scratch);
    } else {
        for (std::size_t i = 0; i < fields; ++i)
            texts[i] = m_textRow[i] == m_row ? std::string_view(m_text[i]) : std::string_view();
    }
    for (std::size_t i = fields; i < texts.size(); ++i)
        texts[i] = {};
}

void TSQLQuery::keepRecord(std::span<const std::string_view> texts)
{
    for (std::size_t i = 0; i < texts.size() && i < m_text.size(); ++i) {
        m_text[i].assign(texts[i]);
        m_textRow[i] = m_row;
    }
    m_isBorrowed = false;
}

void TSQLQuery::NEXT()
{
    if (!m_stmt || m_isEof)
        return;
    // The current record must outlive a step past the end, so every field
    // still unread is read before stepping, unless a borrower keeps it.
    if (!m_isBorrowed)
        for (int i = 0; i < FIELDCOUNT(); ++i)
            fieldText(i);
    m_isBorrowed = false;
    int rc;
    bool isStopped;
    {
        ReadClock clock(m_connection->m_readDeadlineMs, m_stmt);
        rc = sqlite3_step(m_stmt);
        isStopped = rc == SQLITE_INTERRUPT && clock.isOver();
    }
    if (isStopped)
        throw ESQLDatabaseError(stoppedText(), SQLITE_INTERRUPT);
    if (rc == SQLITE_ROW) {
        ++m_row;
        ++m_recordCount;
        return;
    }
    // Done or failed, the result ends here with the last record current. After
    // a failure SQLite would run the statement again from its start at the
    // next step, so no further NEXT may step it.
    m_isEof = true;
    m_isPastEnd = true;
    if (rc == SQLITE_DONE)
        return;
    sqlite3 *db = m_connection ? m_connection->handle() : nullptr;
    raise(db, rc);
}
