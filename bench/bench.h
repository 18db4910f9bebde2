// The benchmark's shared parts: its sizes, the databases it makes, the
// floors it divides by, its clocks and memory readings, the form it drives,
// and the scenarios' class. Each scenario is a file of its own.
#pragma once

// note at the largest size (it asks the kernel for every page anew).
#include "data/globals.h"
#include "data/sqldb.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control_p.h"
#include "platform/dialoghost.h"
#include "store/liststore.h"
#include "platform/longwork.h"
#include "platform/runloop.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QEventLoop>
#include <QHeaderView>
#include <QImage>
#include <QInputDevice>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

struct Sizes {
    int listRows = 1'000'000;     // "List", "Run", memory, paint
    int scaleSmall = 100'000;     // scale: the small end
    int scaleLarge = 10'000'000;  // scale: the large end; also "List" and memory at that size
    int realRows = 1'000'000;     // "List" of full-precision reals
    int mixedRows = 300'000;      // "List" of the mixed table
    int wideRows = 100'000;       // wide: rows of 100 columns
    int tables = 10'000;          // open: tables
    int views = 1'000;            // open: views
    int paintSmall = 100;         // paint: the small list
    int replacing = 3;            // memory: the list that replaces the largest one
    int runs = 5;
    std::string profile;          // one scenario's own runs only, for a profiler
    std::string only;             // one scenario's figures only ("sort"), for a look while working
};

constexpr int kWideColumns = 100;

std::string count(long long n); // 1M, 100k, 3
std::string tableName(long long n); // the narrow table of n rows
// A benchmark that measured the wrong thing must not print a figure.
[[noreturn]] void fail(const std::string &what);
void check(sqlite3 *db, int rc, const char *what);

// ---- the databases (databases.cpp) ----
void exec(sqlite3 *db, const std::string &sql);
sqlite3 *openFile(const std::string &path, int flags);
sqlite3_stmt *prepare(sqlite3 *db, const std::string &sql);
void makeRowsDatabase(const std::string &path, const Sizes &sizes);
void makeRealsDatabase(const std::string &path, const Sizes &sizes);
void makeMixedDatabase(const std::string &path, const Sizes &sizes);
void makeWideDatabase(const std::string &path, const Sizes &sizes);
void makeSchemaDatabase(const std::string &path, const Sizes &sizes);
void makeKeysDatabase(const std::string &path, const Sizes &sizes);
// The database named, made by make unless the cache has it already.
std::string cachedDatabase(const std::string &dir, const std::string &name,
                           const std::function<void(const std::string &)> &make);

// ---- the floors (floors.cpp) ----
// A floor's connection is opened as the program opens its own (read-write,
// without a per-connection mutex), so a floor pays no lock that we skip.
constexpr int kFloorOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
extern std::atomic<std::uint64_t> g_sink; // keeps the floors' reads from being optimised away
// Every column of every row as text: what showing a result the naive way costs.
std::uint64_t textLoop(sqlite3 *db, const std::string &sql, std::int64_t *rows = nullptr);
// What a floor reads of each row: (a) nothing, a bare step; (b) each value
// through sqlite3_column_value and its typed getter; (c) that, and a copy of
// each value into memory written before (numbers as 8 bytes, texts and blobs
// as their bytes): the copy floor, what filling a list costs at least.
enum class FloorKind { Step, Typed, Copy };
// One a thread, each on cache lines of its own: a count of bytes that two
// threads wrote on the same line would go back and forth between their cores.
struct alignas(64) CopyArena {
    std::vector<unsigned char> bytes;
    std::size_t used = 0;
    void put(const void *p, std::size_t n)
    {
        // Only the first run of a size grows it, and a resize writes every byte.
        if (used + n > bytes.size())
            bytes.resize(std::max<std::size_t>(2 * bytes.size(), used + n + (1u << 20)), 1);
        std::memcpy(bytes.data() + used, p, n);
        used += n;
    }
};
std::uint64_t floorLoop(sqlite3 *db, const std::string &sql, FloorKind kind, CopyArena *arena);
long minorFaults(); // of the process so far

// ---- timing and memory (measure.cpp) ----
extern bool g_isWallClock; // --wall: wall-clock time in place of the process's CPU time
double now();
double seconds(const std::function<void()> &work);
double least(const std::vector<double> &v);
double median(std::vector<double> v);
double pairedRatio(const std::vector<double> &ours, const std::vector<double> &base);
std::size_t residentBytes();
std::optional<std::size_t> peakResidentBytes();
bool resetPeak();
std::size_t peakDuring(const std::function<void()> &work);

// ---- the form (form.cpp) ----
class Answers : public DialogAnswerer {
public:
    std::string path;
    int messageBox(const MessageBoxCall &call) override { fail("unexpected message box: " + call.text); }
    std::optional<std::string> fileDialog(const FileDialogCall &) override { return path; }
};

void settle();
// The wait the user sees after a handler: the posted sync, layout and paint.
void viewCatchesUp();
// Chooses item from the list's menu, opened as a right click opens it.
void chooseFromRowMenu(QTableView *view, const QString &item);

// Calls to the window from another thread, queued as the accessibility
// bridge's and the window system's requests are, one every 10 ms, each timed
// from its post to its run on the window's thread.
class QueuedCalls {
public:
    explicit QueuedCalls(QWidget *window) : m_window(window), m_thread([this] { post(); }) {}
    ~QueuedCalls() { stop(); }
    QueuedCalls(const QueuedCalls &) = delete;
    QueuedCalls &operator=(const QueuedCalls &) = delete;
    // The answer times in seconds, once the posting has stopped.
    std::vector<double> stop()
    {
        m_isStopping = true;
        if (m_thread.joinable())
            m_thread.join();
        // Calls still queued run now; their times would be the wait for this.
        QCoreApplication::processEvents();
        std::lock_guard lock(m_mutex);
        return m_times;
    }

private:
    void post()
    {
        while (!m_isStopping) {
            const auto posted = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(
                m_window,
                [this, posted] {
                    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count();
                    std::lock_guard lock(m_mutex);
                    if (!m_isStopping)
                        m_times.push_back(t);
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    QWidget *m_window;
    std::mutex m_mutex;
    std::vector<double> m_times; // guarded by m_mutex
    std::atomic<bool> m_isStopping{false};
    std::thread m_thread;
};

// The same calls to the window for a second while it idles in its loop: what
// a busy figure is held against.
std::vector<double> idleCallTimes(QWidget *window);

// ---- the report (report.cpp) ----
std::string ms(double s);
std::string mib(double bytes);
std::string nsPerRow(double s, int rows);

class Bench {
public:
    Bench(const Sizes &sizes, std::string dir) : m_sizes(sizes), m_dir(std::move(dir))
    {
        setDialogAnswerer(&m_answers);
        // Every figure but those of the List in parts is of one reader.
        TSQLite3Connection::tableReaders().count = 1;
        NEWFORM1(FORM1, nullptr);
        FORM1->FORM->SETVISIBLE(true);
        settle();
    }
    ~Bench()
    {
        settle();
        FORM1->FORM->FREE();
        FORM1 = nullptr;
        releaseDataAccess();
        settle();
        setDialogAnswerer(nullptr);
        for (sqlite3 *db : m_floorDbs)
            sqlite3_close(db);
    }

    void run();

private:
    struct Figure {
        std::string scenario;
        std::string measure;
        std::string floorText; // the floor (or the reference), as printed
        std::string oursText;
        double ratio;
        double target; // 0: shown for comparison only
    };
    // A figure against the floors of the statement on that file, on as
    // many threads as ours read with.
    struct Floors {
        int threads = 1;
        double text = 0, bare = 0, typed = 0, copy = 0, ours = 0;  // the least of the runs
        double overText = 0, overBare = 0, overTyped = 0, overCopy = 0; // ours over each floor, run by run: their median
        double plainCopy = 0, overPlainCopy = 0; // the copy floor on a connection not set up against a hostile file
        double faults = 0; // minor page faults in one of our runs: their median
        double listPages = 0; // the 4 KiB pages the filled list holds
    };

    // The scenarios, each adding its figures.
    void memoryOfList(const std::string &db, const std::string &table, int rows, const std::string &label,
                      double peakTarget = 1.1);
    void memoryOfLargestList();
    Floors listOf(const std::string &db, const std::string &table, int rows, int columns, const std::string &label,
                  double textTarget, double stepTarget);
    void runOfList();
    void scale(const Floors &small, const Floors &large);
    void paint();
    void open();
    void dataOut();
    void listInParts();
    void filter();

    void makeDatabases();
    void profile(const std::string &what);
    std::string databaseOf(const std::string &what);

    sqlite3 *openFloor(const std::string &path, bool isPlain); // closed with the bench
    sqlite3 *floorConnection(const std::string &path, bool isPlain = false);
    void openDatabase(const std::string &path);
    void prepareList(TControl *list);
    void selectObject(const std::string &name);
    void showTable(const std::string &name);
    double listTable(const std::string &name, int rows, int columns);
    double runQuery(const std::string &sql, int rows);
    QTableView *viewOf(TControl *list) const { return static_cast<QTableView *>(qtWidget(list)); }
    double paintBottom(int renders);
    void longWork(const std::string &rowsDb);
    void typeAhead();
    void sortAndFilter(); // sort.cpp
    void add(Figure f) { m_figures.push_back(std::move(f)); }
    void print() const;
    Floors measure(const std::string &path, const std::string &table, int threads, bool withText,
                   const std::function<double()> &ours);
    std::vector<sqlite3 *> splitConnections(const std::string &path, int threads, bool isPlain = false);
    void addFloors(const std::string &label, const Floors &f, double copyTarget, double faultsTarget);
    void listWithKeys();
    void memoryOfParts();

    Sizes m_sizes;
    std::string m_dir;            // where the databases are kept between runs
    std::string m_rowsDb, m_realsDb, m_mixedDb, m_wideDb, m_schemaDb;
    Answers m_answers;
    std::vector<sqlite3 *> m_floorDbs;
    std::vector<std::pair<std::string, sqlite3 *>> m_floorByPath;
    std::map<std::string, std::vector<sqlite3 *>> m_splitDbs; // the split floors' connections, by file
    std::vector<CopyArena> m_arenas;                           // the copy floor's memory, one a thread
    std::string m_keysDb;                                      // the same rows under other rowids
    std::string m_loadAtStart;                                 // /proc/loadavg before the first scenario
    int m_readers = 0;                                         // of a List in parts on this machine
    std::vector<Figure> m_figures;
    std::vector<Figure> m_memory; // shown after the timings
    std::vector<std::string> m_notes;
};


} // namespace bench
