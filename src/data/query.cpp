// The query: the statement text, compiling and stepping it, its fields, and
// reading a whole result into a row sink.
#include "data/sqldb_p.h"

#include "data/sqltext.h"
#include "data/valuetext.h"
#include "data/valuetext_p.h"
#include "store/liststore_fill.h"
#include "store/rowsink.h"

#include <algorithm>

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

std::string_view TStringList::TEXT(std::string &joined) const
{
    if (m_lines.size() == 1)
        return m_lines[0];
    joined = TEXT();
    return joined;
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
    runAside([&] {
        m_stmt.reset();
        statementEnded();
        m_fields.clear();
        m_text.clear();
        m_textRow.clear();
        m_isEof = true;
        m_isPastEnd = false;
        m_isParked = false;
    });
}

sqlite3 *TSQLQuery::begin()
{
    if (!m_connection || !m_connection->CONNECTED())
        throwNotConnected();
    // A stop asked for while the last statement was ending is not this one's.
    m_connection->m_running.isStopped = false;
    return m_connection->handle();
}

namespace {

// BEGIN, COMMIT, END, ROLLBACK, SAVEPOINT and RELEASE: sqlite3_stmt_readonly
// counts them as reading, since they write nothing themselves.
bool isTransactionControl(sqlite3_stmt *stmt)
{
    const std::string_view word = firstWord(sqlite3_sql(stmt));
    for (const char *keyword : {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"})
        if (isKeyword(word, keyword))
            return true;
    return false;
}

// One sqlite3_step, with the statement named as running meanwhile, so that
// a stop or a busy wait knows which one it is. Inline: the fill's loop
// steps through it for each record.
inline int stepRunning(TSQLite3Connection::Running &running, sqlite3_stmt *stmt)
{
    running.stmt = stmt;
    const int rc = sqlite3_step(stmt);
    running.stmt = nullptr;
    return rc;
}

} // namespace

// The user's changes reach the file only at the user's COMMIT: until the
// user's first COMMIT or ROLLBACK, every statement runs inside the layer's
// BEGIN. SQLite counts a query as reading when its own code writes nothing,
// but a function or virtual table inside it can run a write of its own,
// which outside a transaction would be committed at once. The first
// statement that leaves a write pending or acts on a transaction makes the
// BEGIN the user's, so that a COMMIT typed first commits the layer's own,
// as it always did; any other leaves it to end with the statement.
void TSQLQuery::beginFor(sqlite3_stmt *stmt)
{
    m_isControl = isTransactionControl(stmt);
    if (!m_transaction)
        return;
    m_transaction->beginFor(m_isControl);
    m_isBegun = true;
}

void TSQLQuery::statementEnded()
{
    if (!m_isBegun)
        return;
    m_isBegun = false;
    if (m_transaction)
        m_transaction->endFor(m_isControl);
}

// Only the first statement of the text is compiled; the rest is ignored.
StatementHandle TSQLQuery::prepareFirst(sqlite3 *db)
{
    std::string joined;
    const std::string_view text = SQL.TEXT(joined);
    sqlite3_stmt *prepared = nullptr;
    // The length counts the string's own NUL after the text: given a text
    // without one, SQLite copies all of it first, a loaded script too.
    const int rc = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size() + 1), &prepared, nullptr);
    StatementHandle stmt(prepared);
    if (rc != SQLITE_OK)
        throwSqliteError(db, rc, &m_connection->m_running);
    // No statement and no error: the text is empty, blank or a comment.
    if (!stmt)
        throw ESQLDatabaseError("the SQL text holds no statement", SQLITE_ERROR);
    for (int i = 0; i < PARAMS.COUNT(); ++i) {
        const std::string &value = PARAMS[i];
        const int bound =
            sqlite3_bind_text(stmt.get(), i + 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        if (bound != SQLITE_OK)
            throwSqliteError(db, bound);
    }
    beginFor(stmt.get());
    return stmt;
}

// Every step of the layer comes here: SQLITE_ROW or SQLITE_DONE, else the
// layer's error.
int TSQLQuery::step(sqlite3_stmt *stmt)
{
    return stepped(stmt, stepRunning(m_connection->m_running, stmt));
}

int TSQLQuery::stepped(sqlite3_stmt *stmt, int rc)
{
    TSQLite3Connection::Running &running = m_connection->m_running;
    // One step can do much without a call of SQLite's progress handler (a
    // function over a huge value): Esc pressed meanwhile is taken as soon as
    // it returns, and the next step of the result reports the stop.
    if (rc == SQLITE_ROW && isStopRequested() && pollLongWorkNow(-1, !sqlite3_stmt_readonly(stmt)))
        stopBetweenSteps();
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return rc;
    sqlite3 *db = m_connection->handle();
    // A stopped statement that writes takes the whole open transaction with
    // it: SQLite has rolled it back and is in autocommit mode again.
    if (running.isStopped && (rc & 0xFF) == SQLITE_INTERRUPT && !sqlite3_stmt_readonly(stmt) &&
        sqlite3_get_autocommit(db) && m_transaction)
        m_transaction->forgetBegun();
    throwSqliteError(db, rc, &running);
}

// A stop decided between two steps reaches SQLite as an interrupt, which the
// next step reports: one way for every stop, through the step's failure.
void TSQLQuery::stopBetweenSteps()
{
    m_connection->m_running.isStopped = true;
    sqlite3_interrupt(m_connection->handle());
}

// A step of the open result. Done or failed, the result ends here with the
// last record current: after a failure SQLite would run the statement again
// from its start at the next step, so no further NEXT may step it.
int TSQLQuery::stepOrEnd()
{
    return steppedOrEnd(stepRunning(m_connection->m_running, m_stmt.get()));
}

int TSQLQuery::steppedOrEnd(int rc)
{
    try {
        if (stepped(m_stmt.get(), rc) == SQLITE_ROW)
            return SQLITE_ROW;
    } catch (...) {
        m_isEof = true;
        m_isPastEnd = true;
        statementEnded();
        throw;
    }
    m_isEof = true;
    m_isPastEnd = true;
    statementEnded();
    return SQLITE_DONE;
}

void TSQLQuery::OPEN()
{
    runAside([&] {
        endResult();
        sqlite3 *db = begin();
        openStatement(prepareFirst(db));
    });
}

void TSQLQuery::openStatement(StatementHandle stmt)
{
    int rc = SQLITE_DONE;
    try {
        rc = step(stmt.get());
    } catch (...) {
        stmt.reset();
        statementEnded();
        throw;
    }
    m_isReadOnly = sqlite3_stmt_readonly(stmt.get()) != 0;
    m_stmt = std::move(stmt);
    sqlite3_stmt *result = m_stmt.get();
    const int columns = sqlite3_column_count(result);
    m_fields.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        const char *name = sqlite3_column_name(result, i);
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
        statementEnded();
    }
}

bool TSQLQuery::openQueryOnly()
{
    bool isOpen = false;
    runAside([&] { isOpen = openQueryOnlyHere(); });
    return isOpen;
}

bool TSQLQuery::openQueryOnlyHere()
{
    endResult();
    sqlite3 *db = begin();
    std::string joined;
    const std::string_view text = SQL.TEXT(joined);
    // Nothing that is not a query is compiled at all: compiling some pragmas
    // already sets what they name.
    const std::string_view word = firstWord(text);
    if (!isKeyword(word, "SELECT") && !isKeyword(word, "VALUES") && !isKeyword(word, "WITH"))
        return false;
    // Inside the parentheses of a FROM only a query compiles, and it must
    // take the whole text up to the closing one: the line breaks end a
    // comment at the text's end, and whatever might follow a ")" of the
    // text's own stays outside and shows as a tail. The tail is only looked
    // at, never compiled. Virtual tables of the file compile statements of
    // their own meanwhile; those are theirs, not the file's text.
    const std::optional<std::string_view> statement = soleStatement(text);
    if (!statement)
        return false;
    const std::string wrapped = "SELECT * FROM (\n" + std::string(*statement) + "\n)";
    {
        sqlite3_stmt *prepared = nullptr;
        const char *tail = nullptr;
        const int rc = sqlite3_prepare_v2(db, wrapped.data(), static_cast<int>(wrapped.size() + 1), &prepared, &tail);
        const StatementHandle probe(prepared);
        if (rc != SQLITE_OK) {
            // The schema the compile reads can take long: a stop there is the user's.
            if (isStopTaken(&m_connection->m_running, rc))
                throw EStatementStopped();
            throw ESQLCompileError(sqliteError(db, rc));
        }
        const char *end = wrapped.data() + wrapped.size();
        if (!probe || !isOnlySeparators(std::string_view(tail, static_cast<std::size_t>(end - tail))))
            return false;
    }
    // The text by itself: the same query, or nothing SQLite can compile (a
    // ")" of the text's own closed the parenthesis above early).
    sqlite3_stmt *prepared = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size() + 1), &prepared, &tail);
    StatementHandle stmt(prepared);
    if (rc != SQLITE_OK) {
        if (isStopTaken(&m_connection->m_running, rc))
            throw EStatementStopped();
        return false;
    }
    const char *end = text.data() + text.size();
    if (!stmt || !isOnlySeparators(std::string_view(tail, static_cast<std::size_t>(end - tail))))
        return false;
    // A query returns columns; sqlite3_stmt_readonly is SQLite's own word
    // that the statement writes nothing when it runs. SQLite refuses
    // parameters in a view, so a text with one is no view's query; and any
    // parameter, even one left unbound, counts as the caller's own value to
    // fts3_tokenizer (sqlite3_value_frombind), which would take a pointer.
    if (sqlite3_column_count(stmt.get()) == 0 || !sqlite3_stmt_readonly(stmt.get()) ||
        sqlite3_bind_parameter_count(stmt.get()) > 0)
        return false;
    beginFor(stmt.get());
    openStatement(std::move(stmt));
    return true;
}

void TSQLQuery::EXECSQL()
{
    runAside([&] {
        endResult();
        sqlite3 *db = begin();
        StatementHandle stmt = prepareFirst(db);
        // Rows it yields are dropped; SQLite's progress handler keeps the window
        // answering and takes a stop, also between rows.
        try {
            while (step(stmt.get()) == SQLITE_ROW) {
            }
        } catch (...) {
            stmt.reset();
            statementEnded();
            throw;
        }
        stmt.reset();
        statementEnded();
    });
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
            runAside([&] { valueText(m_stmt.get(), index, m_text[i]); });
        m_textRow[i] = m_row;
    }
    return m_text[i];
}

void TSQLQuery::releaseLock()
{
    runAside([&] {
        if (!m_stmt || m_isPastEnd || m_isParked || !sqlite3_stmt_busy(m_stmt.get()))
            return;
        try {
            for (int i = 0; i < FIELDCOUNT(); ++i)
                fieldText(i);
        } catch (...) {
            return; // no memory for the record: the lock stays until the next action
        }
        // The result code is that of the last step, reported already.
        sqlite3_reset(m_stmt.get());
        statementEnded();
        m_isParked = true;
        m_isPastEnd = true; // the record's values come from the cache
    });
}

bool TSQLQuery::resumeParked()
{
    // It runs again from its start, inside the layer's transaction as the
    // first time.
    beginFor(m_stmt.get());
    m_isParked = false;
    for (std::int64_t i = 0; i < m_recordCount; ++i)
        if (stepOrEnd() != SQLITE_ROW)
            return false; // fewer records now: the result ends, the kept record current
    m_isPastEnd = false;
    return true;
}

void TSQLQuery::NEXT()
{
    runAside([&] {
        if (!m_stmt || m_isEof)
            return;
        if (m_isParked && !resumeParked())
            return;
        // The current record must outlive a step past the end, so every field
        // still unread is read before stepping.
        for (int i = 0; i < FIELDCOUNT(); ++i)
            fieldText(i);
        if (stepOrEnd() == SQLITE_ROW) {
            ++m_row;
            ++m_recordCount;
        }
    });
}

void TSQLQuery::keepFromSink(const RowSink &sink, int row)
{
    for (std::size_t i = 0; i < m_text.size(); ++i) {
        const CellText text = sink.cell(row, static_cast<int>(i));
        m_text[i].assign(text.view());
        m_textRow[i] = m_row;
    }
}

void TSQLQuery::readAll(RowSink &sink)
{
    runAside([&] {
        if (!m_stmt || m_isEof || m_fields.empty())
            return;
        if (m_isParked && !resumeParked())
            return;
        // Each record's values are lent straight from SQLite's row, valid
        // until the next step; the sink's copy is the only one. The step past the last record leaves SQLite nothing to
        // read, so the sink's copy of it becomes the current record again.
        const std::size_t fields = m_fields.size();
        std::vector<CellValue> cells(fields);
        // A list's store codes each value into its row as it is read.
        auto *const store = dynamic_cast<ListStore *>(&sink);
        sqlite3_stmt *const stmt = m_stmt.get();
        const ColumnValues values{stmt};
        int lastRow = -1;
        // While the records come, the progress line counts them.
        TSQLite3Connection::Running &running = m_connection->m_running;
        running.rows = &m_recordCount;
        struct RowsShown {
            TSQLite3Connection::Running &running;
            ~RowsShown() { running.rows = nullptr; }
        } rowsShown{running};
        try {
            for (;;) {
                // Not stepped yet if the sink refuses: the record stays readable.
                if (store) {
                    lastRow = store->addRowOf(fields, values);
                } else {
                    recordValues(m_stmt.get(), cells);
                    lastRow = sink.addRow(cells);
                }
                // A result of few steps a record calls SQLite's progress handler
                // seldom; the records themselves are counted too.
                if (pollLongWork(m_recordCount, !m_isReadOnly))
                    stopBetweenSteps();
                // The step of stepOrEnd, with what follows a record taken
                // here while no stop waits: the rest is for the result's end,
                // a failure or Esc.
                const int rc = stepRunning(running, stmt);
                if ((rc != SQLITE_ROW || isStopRequested()) && steppedOrEnd(rc) != SQLITE_ROW)
                    break;
                ++m_row;
                ++m_recordCount;
                lastRow = -1;
            }
        } catch (...) {
            if (lastRow >= 0)
                keepFromSink(sink, lastRow);
            throw;
        }
        keepFromSink(sink, lastRow);
    });
}
