#include "bench.h"

#include "store/shownrows.h"

#include <QLabel>
#include <QLineEdit>

namespace bench {

// ---- sort and filter by the list's header and find strip ----

namespace {

// An order table of the narrow table's rows: a customer number that comes in
// no order (about ten orders each), a name of sixteen (most rows tie), a
// note of 15 random letters.
void makeSortDatabase(const std::string &path, const std::string &rowsDb, const std::string &table)
{
    sqlite3 *db = openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    sqlite3_stmt *attach = prepare(db, "ATTACH ?1 AS r");
    sqlite3_bind_text(attach, 1, rowsDb.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(attach) != SQLITE_DONE)
        fail("cannot attach " + rowsDb);
    sqlite3_finalize(attach);
    exec(db, "BEGIN; CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INTEGER, name TEXT, note TEXT);"
             "INSERT INTO orders SELECT id, (id * 2654435761) % 1000003, name, note FROM r." + table +
                 "; COMMIT; DETACH r");
    sqlite3_close(db);
}

// The sqlite3 shell's ORDER BY of the whole table written to /dev/null, in
// wall-clock seconds; nullopt when there is no shell to run.
std::optional<double> shellOrderBy(const std::string &db, const std::string &sql)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string dbArg = db, sqlArg = sql;
    char shell[] = "sqlite3";
    char batch[] = "-batch";
    char *args[] = {shell, batch, dbArg.data(), sqlArg.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int rc = posix_spawnp(&child, "sqlite3", &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::nullopt;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the sqlite3 shell's ORDER BY failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double wallSeconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A tap on a column's header, as the header sends it, and the view's catching up.
void tapHeader(QTableView *view, int column)
{
    emit view->horizontalHeader()->sectionClicked(column);
    viewCatchesUp();
}

} // namespace

// Sorting the 10M list by an integer and by a text column, wall clock,
// against the sqlite3 shell's ORDER BY of the same table to /dev/null and
// against our own List of it; what a sorted, and a sorted and filtered,
// list holds more than the list as filled; the window's answers during a
// sort.
void Bench::sortAndFilter()
{
    const Sizes &z = m_sizes;
    const int rows = z.scaleLarge;
    const std::string db = cachedDatabase(m_dir, "sort-" + count(rows), [&](const std::string &p) {
        makeSortDatabase(p, m_rowsDb, tableName(rows));
    });
    openDatabase(db);
    TControl *list = FORM1->LISTBROW;
    QTableView *view = viewOf(list);
    const std::string label = "Sort " + count(rows) + "x4";
    std::fprintf(stderr, "%s ...\n", label.c_str());

    // Memory: what the list holds for its order and filter, sorted, then
    // sorted and filtered by a text most rows hold, over its rows; and the
    // process's resident bytes the same way, beside it. Measured first,
    // before any sort has left freed blocks at the top of the allocator's
    // arenas of other threads, which malloc_trim leaves resident.
    prepareList(list);
    showTable("orders");
    list->store().releaseSpares(); // else its timer hands them back in the middle
    malloc_trim(0);
    const double filled = static_cast<double>(residentBytes());
    const std::size_t peak = peakDuring([&] { tapHeader(view, 1); });
    malloc_trim(0);
    const double sorted = static_cast<double>(residentBytes());
    const double sortedHeld = static_cast<double>(list->store().shown().heldBytes());
    QKeyEvent find(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
    QApplication::sendEvent(view, &find);
    auto *text = view->findChild<QLineEdit *>(QStringLiteral("FINDTEXT"));
    auto *counted = view->findChild<QLabel *>(QStringLiteral("FINDCOUNT"));
    if (!text || !counted)
        fail("Ctrl+F opened no find strip");
    text->setText(QStringLiteral("e"));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!list->store().shown().isFiltered() || counted->text().endsWith(QChar(0x2026))) &&
           std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QApplication::processEvents();
    }
    if (!list->store().shown().isFiltered())
        fail("the filter never finished");
    const int kept = list->LVCOUNT();
    malloc_trim(0);
    const double both = static_cast<double>(residentBytes());
    const double bothHeld = static_cast<double>(list->store().shown().heldBytes());
    const auto perRow = [rows](double bytes) { return std::to_string(bytes / rows).substr(0, 4); };
    m_notes.push_back(label + " memory: filtered by \"e\", " + std::to_string(kept) + " of " + std::to_string(rows) +
                      " rows kept; resident bytes/row more: sorted " + perRow(sorted - filled) +
                      ", sorted+filtered " + perRow(both - filled) + "; at the sort's peak " +
                      perRow(static_cast<double>(peak) - filled) + " (its keys and their merge)");
    add({label, "bytes/row held more: sorted", "4.0", perRow(sortedHeld), sortedHeld / rows / 4.0, 1.0});
    add({label, "bytes/row held more: sorted+filtered", "8.0", perRow(bothHeld), bothHeld / rows / 8.0, 1.0});
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(text, &esc);
    tapHeader(view, 1);
    tapHeader(view, 1);

    struct Column {
        int index;
        const char *name;
    };
    const Column columns[] = {{1, "customer"}, {2, "name"}};
    std::vector<double> lists;
    std::vector<std::vector<double>> sorts(std::size(columns)), shells(std::size(columns));
    for (int r = 0; r < z.runs; ++r) {
        prepareList(list);
        selectObject("orders");
        lists.push_back(wallSeconds([] {
            FORM1->BUTTON7CLICK(FORM1->BUTTON7);
            viewCatchesUp();
        }));
        if (list->LVCOUNT() != rows)
            fail("\"List\" of orders gave " + std::to_string(list->LVCOUNT()) + " rows");
        for (std::size_t c = 0; c < std::size(columns); ++c) {
            const std::optional<double> shell =
                shellOrderBy(db, std::string("SELECT * FROM orders ORDER BY ") + columns[c].name);
            if (!shell)
                fail("no sqlite3 shell to compare with");
            shells[c].push_back(*shell);
            sorts[c].push_back(wallSeconds([&] { tapHeader(view, columns[c].index); }));
            if (list->store().shown().sortColumn() != columns[c].index)
                fail("the tap did not sort the list");
            // Descending, then back to the order the rows came in.
            tapHeader(view, columns[c].index);
            tapHeader(view, columns[c].index);
            if (list->store().shown().isSorted())
                fail("the third tap left the list sorted");
        }
    }
    for (std::size_t c = 0; c < std::size(columns); ++c) {
        const std::string what = label + " by " + columns[c].name;
        add({what, "sort / sqlite3 shell ORDER BY (wall)", ms(least(shells[c])), ms(least(sorts[c])),
             pairedRatio(sorts[c], shells[c]), 0.2});
        add({what, "sort / our List (wall)", ms(least(lists)), ms(least(sorts[c])), pairedRatio(sorts[c], lists), 1.0});
    }

    // The window's answers: queued calls while a sort works, against idle.
    QWidget *window = qtWidget(FORM1->FORM);
    const std::vector<double> idleCalls = idleCallTimes(window);
    std::vector<double> busyCalls;
    for (int r = 0; r < z.runs; ++r) {
        QueuedCalls calls(window);
        tapHeader(view, 2);
        const std::vector<double> some = calls.stop();
        busyCalls.insert(busyCalls.end(), some.begin(), some.end());
        tapHeader(view, 2);
        tapHeader(view, 2);
    }
    if (idleCalls.empty() || busyCalls.empty())
        fail("no call to the window was answered during the sort");
    const double idleCall = median(idleCalls), busyCall = median(busyCalls);
    m_notes.push_back("Calls in " + label + " by name: " + std::to_string(busyCalls.size()) + " calls, median " +
                      ms(busyCall) + ", longest " + ms(*std::max_element(busyCalls.begin(), busyCalls.end())) +
                      "; idle: median " + ms(idleCall));
    add({"Calls in " + label, "queued call: busy / idle", ms(idleCall), ms(busyCall), busyCall / idleCall,
         std::max(0.002, 3 * idleCall) / idleCall});
    prepareList(list);
}

} // namespace bench
