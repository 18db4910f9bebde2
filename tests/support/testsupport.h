// What the tests share: scripted dialog answers, temporary folders, small
// databases made from SQL text, another program holding a lock on one, Qt's
// warnings caught, and the real form built fresh for a test.
#pragma once

#include "platform/dialoghost.h"

#include <QtGlobal>

#include <deque>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

class TControl;
class TFORM1;

// Answers every dialog and message box from a script and records each call.
// Unscripted calls answer Cancel (file dialogs) or OK (message boxes).
class ScriptedAnswerer : public DialogAnswerer {
public:
    ScriptedAnswerer();  // installs itself
    ~ScriptedAnswerer() override; // puts the previous answerer back

    void chooseFile(std::string path) { m_files.emplace_back(std::move(path)); }
    void cancelFile() { m_files.emplace_back(std::nullopt); }
    void answer(int id) { m_answers.push_back(id); }
    // The filter entry that the next dialog answered with a file reports as chosen.
    void chooseFilter(int index) { m_filters.push_back(index); }

    std::vector<MessageBoxCall> boxes;
    std::vector<FileDialogCall> dialogs;

    int messageBox(const MessageBoxCall &call) override;
    std::optional<std::string> fileDialog(const FileDialogCall &call) override;
    int chosenFilterIndex(const FileDialogCall &call) override;

private:
    DialogAnswerer *m_previous;
    std::deque<int> m_filters;
    std::deque<std::optional<std::string>> m_files;
    std::deque<int> m_answers;
};

// A scripted answerer that also records the main window's cursor at the
// moment each message box or file dialog shows, that is, in the middle of the
// handler that brought it up.
class CursorAnswerer : public ScriptedAnswerer {
public:
    std::vector<int> cursors;           // one for each message box
    std::vector<int> fileDialogCursors; // one for each file dialog
    int messageBox(const MessageBoxCall &call) override;
    std::optional<std::string> fileDialog(const FileDialogCall &call) override;
};

// Another program holding a lock on a database file: the sqlite3 shell as a
// child process, fed through a pipe, until release() or the holder's end.
// Being a program of its own, the shell shares none of this process's SQLite
// state for the file (the table of open files and their locks that a bare
// fork would copy), so it may start before or after this process opens it.
class LockHolder {
public:
    enum Kind {
        Writer,        // BEGIN IMMEDIATE: a writer's reserved lock; readers still read
        Exclusive,     // BEGIN EXCLUSIVE: nobody else reads or writes
        ExclusiveMode, // PRAGMA locking_mode=EXCLUSIVE first, then BEGIN EXCLUSIVE
    };

    explicit LockHolder(const std::string &path); // starts the shell on the file; holds nothing yet
    ~LockHolder() { release(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    // Whether the shell took the lock; a shell that fails to ends (-bail).
    bool lock(Kind kind);
    // Ends the shell at the end of its input; its transaction is rolled back
    // and the lock goes with the process.
    void release();
    const std::string &output() const { return m_output; } // what the shell printed, errors too

private:
    // Writing into a pipe whose reader has ended must fail, not end the tests.
    class IgnoreSigpipe {
    public:
        IgnoreSigpipe();
        ~IgnoreSigpipe();
        IgnoreSigpipe(const IgnoreSigpipe &) = delete;
        IgnoreSigpipe &operator=(const IgnoreSigpipe &) = delete;

    private:
        void (*m_previous)(int);
    };

    bool readUntil(const std::string &text, std::size_t from);

    IgnoreSigpipe m_sigpipe; // first: in place before the pipes exist, until after they are gone
    pid_t m_pid = -1;        // the shell; -1 once it has ended
    int m_in = -1;           // the shell's input
    int m_out = -1;          // the shell's output and errors
    std::string m_output;
};

// Takes what Qt logs while it lives, in place of printing it, and puts the
// handler before it back at its end. Checks such as QAbstractItemModelTester
// report through qWarning, so a test reads their complaints here.
class QtWarningCatcher {
public:
    QtWarningCatcher();
    ~QtWarningCatcher();
    QtWarningCatcher(const QtWarningCatcher &) = delete;
    QtWarningCatcher &operator=(const QtWarningCatcher &) = delete;

    std::vector<std::string> warnings; // the text of each warning, critical or fatal message; debug and info are dropped

private:
    QtMessageHandler m_previous;
    QtWarningCatcher *m_outer; // the catcher this one stands in for, if any
};

// Every statement asked to stop, as by Esc, once its handler's work has
// lasted ms milliseconds (0: never); the setting before comes back at the end.
class StopAfterGuard {
public:
    explicit StopAfterGuard(int ms);
    ~StopAfterGuard();
    StopAfterGuard(const StopAfterGuard &) = delete;
    StopAfterGuard &operator=(const StopAfterGuard &) = delete;

private:
    int m_previous;
};

// "List" of a table read in parts by four readers (from two rowids on), or
// by one connection; the setting before comes back at the end.
class TableReading {
public:
    explicit TableReading(bool inParts);
    ~TableReading();
    TableReading(const TableReading &) = delete;
    TableReading &operator=(const TableReading &) = delete;

private:
    int m_count;
    long long m_leastRowids;
};

// Writes of regular files past this size fail with EFBIG (SIGXFSZ ignored
// meanwhile): a disk that fills up in the middle of a save, even for a test
// that runs as root. The limit and the signal's handler come back at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_previous{};
    void (*m_previousSignal)(int) = nullptr;
};

// A fresh folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The user's settings in a fresh folder of their own while it lives: what
// QSettings keeps under $XDG_CONFIG_HOME (the recent files, Qt's own file
// dialog state), and the state under $XDG_STATE_HOME (the notes of saves cut
// off), for this process and the programs it starts. The folder and the
// variables before come back at the end.
class SettingsFolder {
public:
    SettingsFolder();
    ~SettingsFolder();
    SettingsFolder(const SettingsFolder &) = delete;
    SettingsFolder &operator=(const SettingsFolder &) = delete;
    const std::string &path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::optional<std::string> m_previous;      // XDG_CONFIG_HOME before, when it was set
    std::optional<std::string> m_previousState; // XDG_STATE_HOME before, when it was set
};

// Makes a database file from SQL text with a connection of its own; throws on error.
void makeDatabase(const std::string &path, const std::string &sql);
// Runs one query on a connection of its own and gives the first column of
// each row, "NULL" for NULL; throws SQLite's text when it fails, at any row.
std::vector<std::string> queryColumn(const std::string &path, const std::string &sql);
void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);
// A text as one argument of a shell command: in single quotes, each single
// quote inside closed, escaped and opened again.
std::string shellQuote(const std::string &text);
// The shared fixtures folder, or empty when it is not beside the checkout.
std::string sharedFixture(const std::string &name);
// A fixture copied for a test to open and change: the copy is writable by
// its owner even when the fixture is not (a copy keeps the file's mode, and
// only root writes a read-only file regardless).
void copyFixture(const std::string &fixture, const std::string &copy);
// The rows of a query on a read-only connection of the library's own
// defaults, as the sqlite3 shell opens a file, each value by the program's
// value-to-text rule (which its own tests hold to the shell's): the header
// first. The shell's own output cannot carry a blob with a NUL byte.
std::vector<std::vector<std::string>> plainRows(const std::string &path, const std::string &sql);

// The real form, built by NEWFORM1 and shown; released with the data-access
// globals at the end, whatever the test did.
class FormSession {
public:
    FormSession(bool show = true);
    ~FormSession();
    FormSession(const FormSession &) = delete;
    FormSession &operator=(const FormSession &) = delete;
    TFORM1 *operator->() const { return m_form; }
    TFORM1 *form() const { return m_form; }

    // Lets queued events run (the list views' single update, posted closes).
    static void settle();
    // The panel the user sees: the top of the main window's children.
    TControl *topPanel() const;
    // Opens a database through "Find" with a scripted answer.
    void open(ScriptedAnswerer &dialogs, const std::string &path);
    // Types text into SQLCMD and taps "Run".
    void run(const std::string &sql);
    // Tools > Table Browser, a tap on the object named name in LISTTBL, then
    // on button; a test failure if it is not listed.
    void onObject(const std::string &name, TControl *button);
    // Selects a row as a tap would (through the list view's own selection).
    static void select(TControl *list, int row);
    // Clicks a button through Qt, as a tap would.
    static void click(TControl *button);
    // All cells of a list view, row by row.
    static std::vector<std::vector<std::string>> cells(const TControl *list);
    static std::vector<std::string> headers(const TControl *list);
    // The header, then every row: the list as the user sees it.
    static std::vector<std::vector<std::string>> shown(const TControl *list);

private:
    TFORM1 *m_form = nullptr;
};
