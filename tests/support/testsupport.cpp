/*
 * Supplies what the program's tests stand on: scripted answers to dialogs, a second process that
 * holds locks on a database, guards for global settings, file and SQLite helpers, and a driver for
 * the main form. The guards share one pattern: the constructor saves a process-wide value and
 * changes it, the destructor puts it back, so nested guards must end in reverse order. Dialogs are
 * answered from queues filled beforehand, while the calls are recorded for the test to look at.
 * FormSession works the form through its handlers and real clicks, then lets Qt's events run
 * before the test reads the lists.
 */
#include "support/testsupport.h"

#include "data/globals.h"
#include "data/sqldb.h"
#include "data/valuetext.h"
#include "form/unit1.h"
#include "platform/longwork.h"
#include "platform/control_p.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <QItemSelectionModel>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

ScriptedAnswerer::ScriptedAnswerer() : m_previous(dialogAnswerer()) { setDialogAnswerer(this); }
ScriptedAnswerer::~ScriptedAnswerer() { setDialogAnswerer(m_previous); }

// The call is recorded before it is answered, so boxes also holds the ones nobody scripted. With
// the queue empty the answer is IDOK; otherwise each call uses up one answer, in order.
int ScriptedAnswerer::messageBox(const MessageBoxCall &call)
{
    boxes.push_back(call);
    if (m_answers.empty())
        return IDOK;
    const int id = m_answers.front();
    m_answers.pop_front();
    return id;
}

// An empty queue answers with no file, as a cancelled dialog would. So a test that expects a file
// has to queue it before the dialog opens.
std::optional<std::string> ScriptedAnswerer::fileDialog(const FileDialogCall &call)
{
    dialogs.push_back(call);
    if (m_files.empty())
        return std::nullopt;
    auto answer = m_files.front();
    m_files.pop_front();
    return answer;
}

// Without a scripted filter the dialog keeps the index it was called with.
int ScriptedAnswerer::chosenFilterIndex(const FileDialogCall &call)
{
    if (m_filters.empty())
        return call.filterIndex;
    const int index = m_filters.front();
    m_filters.pop_front();
    return index;
}

// Notes the form's cursor at the moment the box is asked for, then leaves the answer to the base
// class. Without a form it notes 0, so cursors and boxes stay in step, entry for entry.
int CursorAnswerer::messageBox(const MessageBoxCall &call)
{
    cursors.push_back(FORM1 ? FORM1->FORM->CURSOR() : 0);
    return ScriptedAnswerer::messageBox(call);
}

std::optional<std::string> CursorAnswerer::fileDialog(const FileDialogCall &call)
{
    fileDialogCursors.push_back(FORM1 ? FORM1->FORM->CURSOR() : 0);
    return ScriptedAnswerer::fileDialog(call);
}

// A write to a shell that has already ended would raise SIGPIPE and end the whole test program.
// Ignored, it makes write() return -1 instead, and lock() reports false.
LockHolder::IgnoreSigpipe::IgnoreSigpipe() : m_previous(std::signal(SIGPIPE, SIG_IGN)) {}
LockHolder::IgnoreSigpipe::~IgnoreSigpipe() { std::signal(SIGPIPE, m_previous); }

// Starts the sqlite3 shell on the file with a pipe to its input and one from its output. Errors
// come through the same pipe as results, since descriptors 1 and 2 both lead there. If the shell
// cannot be started the child exits with 127, and a later lock() sees the output end.
LockHolder::LockHolder(const std::string &path)
{
    int in[2], out[2];
    if (::pipe(in) != 0)
        throw std::runtime_error("pipe failed");
    if (::pipe(out) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    const char *file = path.c_str();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // The child must drop its copy of in[1] above all: a shell that held the write end of its
        // own input would never see that input end, and release() would wait for good.
        for (int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        ::execlp("sqlite3", "sqlite3", "-bail", file, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (m_pid < 0) {
        // The destructor does not run for an object whose constructor throws, so the pipe ends are
        // closed here.
        release();
        throw std::runtime_error("fork failed");
    }
}

// Returns true once the shell holds the lock. With -bail a failed BEGIN ends the shell before it
// reaches the SELECT, so the output ends without the word and the result is false.
bool LockHolder::lock(Kind kind)
{
    if (m_pid <= 0)
        return false;
    std::string statements;
    switch (kind) {
    case Writer:
        // Keeps other writers out but lets readers go on.
        statements = "BEGIN IMMEDIATE;\n";
        break;
    case Exclusive:
        statements = "BEGIN EXCLUSIVE;\n";
        break;
    case ExclusiveMode:
        statements = "PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\n";
        break;
    }
    // The shell answers only once the statements before have run.
    statements += "SELECT 'held';\n";
    // The search starts behind the output so far. After a first lock has left "held\n", 5 bytes,
    // the second looks from 5 on and cannot take the old answer for the new one.
    const std::size_t from = m_output.size();
    return ::write(m_in, statements.data(), statements.size()) == static_cast<ssize_t>(statements.size()) &&
           readUntil("held\n", from);
}

// The input is closed before the wait, because the shell reads on until its input ends. Once it is
// gone, so are its transaction and its locks. The members are reset to -1, so a second call does
// nothing.
void LockHolder::release()
{
    if (m_in >= 0)
        ::close(m_in); // the shell ends at the end of its input
    if (m_out >= 0)
        ::close(m_out);
    m_in = m_out = -1;
    if (m_pid > 0) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}

// Collects output until text appears at or after from. The 10000 ms apply to each wait, not to the
// whole, so a shell that keeps printing can take longer. A timeout, an error or the end of the
// output gives false.
bool LockHolder::readUntil(const std::string &text, std::size_t from)
{
    while (m_output.find(text, from) == std::string::npos) {
        pollfd p = {m_out, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        char buf[256];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0)
            return false;
        m_output.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

namespace {
QtWarningCatcher *s_catcher = nullptr; // the innermost catcher alive; Qt's handler is a bare function
}

QtWarningCatcher::QtWarningCatcher() : m_outer(s_catcher)
{
    s_catcher = this;
    // A lambda converts to Qt's plain function pointer only if it captures nothing, so it finds
    // its catcher through s_catcher. Only the innermost catcher gets a message; it is not handed
    // on.
    m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_catcher->warnings.push_back(text.toStdString());
    });
}

QtWarningCatcher::~QtWarningCatcher()
{
    // The handler goes back first: while ours is installed, s_catcher must not be null, and
    // m_outer is null for the outermost catcher.
    qInstallMessageHandler(m_previous);
    s_catcher = m_outer;
}

StopAfterGuard::StopAfterGuard(int ms) : m_previous(stopAfterMs()) { setStopAfterMs(ms); }
StopAfterGuard::~StopAfterGuard() { setStopAfterMs(m_previous); }

TableReading::TableReading(bool inParts)
    : m_count(TSQLite3Connection::tableReaders().count), m_leastRowids(TSQLite3Connection::tableReaders().leastRowids)
{
    TSQLite3Connection::tableReaders().count = inParts ? 4 : 1;
    TSQLite3Connection::tableReaders().leastRowids = 1;
}

TableReading::~TableReading()
{
    TSQLite3Connection::tableReaders().count = m_count;
    TSQLite3Connection::tableReaders().leastRowids = m_leastRowids;
}

TempDir::TempDir()
{
    // mkdtemp writes the real name over the six X's in place, so the path is taken from pattern
    // only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "velotab-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

namespace {

// QSettings reads where the user's settings are once, at its first use: the
// place is told to it as well as to the environment.
void pointSettingsAt(const std::optional<std::string> &folder)
{
    if (folder)
        setenv("XDG_CONFIG_HOME", folder->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    // Asked only after the environment is changed, since Qt derives this folder from
    // XDG_CONFIG_HOME.
    const QString place = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, place);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, place);
}

} // namespace

SettingsFolder::SettingsFolder()
{
    // An unset variable leaves m_previous empty, which the destructor turns into unsetenv rather
    // than an empty value.
    if (const char *previous = std::getenv("XDG_CONFIG_HOME"))
        m_previous = previous;
    if (const char *previous = std::getenv("XDG_STATE_HOME"))
        m_previousState = previous;
    pointSettingsAt(m_dir.path());
    ::setenv("XDG_STATE_HOME", m_dir.file("state").c_str(), 1);
}

SettingsFolder::~SettingsFolder()
{
    pointSettingsAt(m_previous);
    if (m_previousState)
        ::setenv("XDG_STATE_HOME", m_previousState->c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

void makeDatabase(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // SQLite usually hands out a connection even when the open fails, and it has to be closed
        // too.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "error";
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    sqlite3_close(db);
}

// Gives column 0 of each row as text, with NULL as the word "NULL", so a text of that spelling
// looks the same. Opened read-only, a missing file is an error and is not created.
std::vector<std::string> queryColumn(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(stmt, 0);
        rows.emplace_back(text ? reinterpret_cast<const char *>(text) : "NULL");
    }
    // A row that fails ends the rows with an error, not with fewer of them.
    const std::string message = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(message);
    return rows;
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A single quote cannot be escaped inside single quotes, so each one closes the quotes, adds an
// escaped quote and opens them again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string &text)
{
    std::string quoted = "'";
    for (char ch : text)
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns an empty string when the fixture is not there, so the caller can tell.
std::string sharedFixture(const std::string &name)
{
    const std::string path = std::string(VELOTAB_SHARED_FIXTURES_DIR) + "/" + name;
    return std::filesystem::exists(path) ? path : std::string();
}

void copyFixture(const std::string &fixture, const std::string &copy)
{
    std::filesystem::copy_file(fixture, copy);
    // The copy takes over the fixture's permissions; a read-only fixture would otherwise give a
    // database the test cannot write to.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

std::vector<std::vector<std::string>> plainRows(const std::string &path, const std::string &sql)
{
    sqlite3 *opened = nullptr;
    const int opening = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    // Owned before the result is checked, so that each throw below closes it. stmt is declared
    // later and thus finalized first, as sqlite3_close needs.
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db(opened, sqlite3_close);
    if (opening != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    sqlite3_stmt *prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db.get()));
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> stmt(prepared, sqlite3_finalize);
    // Row 0 holds the column names, so a query without rows still gives one. FormSession::shown()
    // has the same shape, and the two can be compared directly.
    std::vector<std::vector<std::string>> rows(1);
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i)
        rows[0].push_back(sqlite3_column_name(stmt.get(), i));
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        std::vector<std::string> row(rows[0].size());
        for (std::size_t i = 0; i < row.size(); ++i)
            valueText(stmt.get(), static_cast<int>(i), row[i]);
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sql + ": a step failed");
    return rows;
}

std::vector<std::vector<std::string>> FormSession::shown(const TControl *list)
{
    std::vector<std::vector<std::string>> rows = cells(list);
    rows.insert(rows.begin(), headers(list));
    return rows;
}

FormSession::FormSession(bool show)
{
    releaseDataAccess();
    NEWFORM1(m_form, nullptr);
    FORM1 = m_form;
    if (show) {
        m_form->FORM->SETVISIBLE(true);
        settle();
    }
}

FormSession::~FormSession()
{
    settle();
    TControl *window = m_form->FORM;
    window->FREE();
    FORM1 = nullptr;
    releaseDataAccess();
    settle();
}

void FormSession::settle()
{
    // Handling an event can post further ones, so a few passes are made.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

TControl *FormSession::topPanel() const
{
    auto panels = m_form->FORM->children();
    return panels.empty() ? nullptr : panels.front();
}

void FormSession::open(ScriptedAnswerer &dialogs, const std::string &path)
{
    // The path is given first, as the dialog is answered from what is already queued.
    dialogs.chooseFile(path);
    m_form->BUTTON1CLICK(m_form->BUTTON1);
    settle();
}

void FormSession::run(const std::string &sql)
{
    m_form->SQLCMD->SETCAPTION(sql);
    m_form->BUTTON2CLICK(m_form->BUTTON2);
    settle();
}

// Picks the first row whose column 0 is name and clicks button on it. A name not found is a test
// failure, but the test runs on.
void FormSession::onObject(const std::string &name, TControl *button)
{
    m_form->MAINMENU1->CHOOSE(N3);
    for (int r = 0; r < m_form->LISTTBL->LVCOUNT(); ++r)
        if (m_form->LISTTBL->LVGETITEMTEXT(r, 0) == name) {
            select(m_form->LISTTBL, r);
            click(button);
            return;
        }
    ADD_FAILURE() << name << " is not listed";
}

void FormSession::select(TControl *list, int row)
{
    settle();
    auto *view = static_cast<QTableView *>(qtWidget(list));
    view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FormSession::click(TControl *button)
{
    // Goes through Qt's mouse events, unlike run(), which calls the handler itself.
    QTest::mouseClick(qtWidget(button), Qt::LeftButton);
    settle();
}

std::vector<std::vector<std::string>> FormSession::cells(const TControl *list)
{
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < list->LVCOUNT(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < list->LVCOLCOUNT(); ++c)
            row.push_back(list->LVGETITEMTEXT(r, c));
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> FormSession::headers(const TControl *list)
{
    std::vector<std::string> names;
    for (int c = 0; c < list->LVCOLCOUNT(); ++c)
        names.push_back(list->GETLVCOLTEXT(c));
    return names;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &m_previous);
    // Past the limit the system sends SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error the program can handle.
    m_previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_previous;
    // Only the soft limit is lowered; the hard one stays, so the destructor may raise it again
    // without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_previousSignal);
}
