// The scenarios of List, Run, memory, paint and open, and the order in
// which a run takes every scenario.
#include "bench.h"

#include "data/sqldb_p.h"

namespace bench {

// the header is hidden).
class RowsOnlyModel : public QAbstractTableModel {
public:
    explicit RowsOnlyModel(int rows) : m_rows(rows) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex &, int) const override { return {}; }

private:
    int m_rows;
};

double viewBytesPerRow(int rows)
{
    QTableView view;
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.resize(236, 200);
    RowsOnlyModel one(1), model(rows);
    view.setModel(&one); // the view's first paint is not the rows'
    view.show();
    settle();
    malloc_trim(0);
    const std::size_t before = residentBytes();
    view.setModel(&model);
    settle();
    return static_cast<double>(residentBytes() - before) / rows;
}

// Memory of one filled list: what the process holds more than before, what
// the store counts, and the peak while filling. It comes first, before any
// list of that size has been shown. SQLite's page cache and the viewer's
// first paint are made beforehand; they are not the list's.
void Bench::memoryOfList(const std::string &db, const std::string &table, int rows, const std::string &label,
                         double peakTarget)
{
    std::fprintf(stderr, "%s ...\n", label.c_str());
    // The viewer's first paint and SQLite's page cache come beforehand.
    openDatabase(m_rowsDb);
    listTable(tableName(m_sizes.paintSmall), m_sizes.paintSmall, 4);
    prepareList(FORM1->LISTBROW);
    openDatabase(db);
    runQuery("select count(*) from " + table, 1);
    prepareList(FORM1->LISTDATA);
    selectObject(table);
    const std::size_t before = residentBytes();
    const std::size_t peak = peakDuring([] {
        FORM1->BUTTON7CLICK(FORM1->BUTTON7);
        viewCatchesUp();
    });
    const std::size_t after = residentBytes();
    if (FORM1->LISTBROW->LVCOUNT() != rows)
        fail("\"List\" of " + table + " gave " + std::to_string(FORM1->LISTBROW->LVCOUNT()) + " rows");
    const ListStore &store = FORM1->LISTBROW->store();
    const double text = static_cast<double>(store.textBytes());
    const double held = static_cast<double>(after - before);
    const double storeHeld = static_cast<double>(store.residentBytes());
    std::fprintf(stderr, "  held %.1f MiB, store %.1f MiB, peak %.1f MiB\n", held / 1048576, storeHeld / 1048576,
                 static_cast<double>(peak - before) / 1048576);
    char note[200];
    std::snprintf(note, sizeof note, "%s: %.1f bytes a row beyond the text; a bare QTableView of as many rows holds "
                  "%.1f bytes a row", label.c_str(), (held - text) / rows, viewBytesPerRow(rows));
    m_notes.push_back(note);
    m_memory.push_back({label, "resident held / text bytes", mib(text), mib(held), held / text, 1.35});
    m_memory.push_back({label, "store in memory / text bytes", mib(text), mib(storeHeld), storeHeld / text, 1.0});
    m_memory.push_back({label, "peak in fill / held after", mib(held), mib(static_cast<double>(peak - before)),
                        static_cast<double>(peak - before) / held, peakTarget});
}

// The largest list, shown where a few rows were, then replaced by a few
// rows again, all through "List" as the user taps it: what it holds, and
// what the process keeps once it is gone. Nothing here trims the heap; what
// goes back goes back by itself.
void Bench::memoryOfLargestList()
{
    const Sizes &z = m_sizes;
    const std::string large = tableName(z.scaleLarge);
    const std::string few = tableName(z.replacing);
    std::fprintf(stderr, "memory %s ...\n", count(z.scaleLarge).c_str());
    runQuery("select count(*) from " + large, 1);
    prepareList(FORM1->LISTDATA);
    showTable(few);
    settle();
    const std::size_t before = residentBytes();
    const double first = seconds([&] { showTable(large); });
    const std::size_t held = residentBytes() - before;
    m_notes.push_back("List " + count(z.scaleLarge) + "x4 into a list of " + count(z.replacing) + " rows: ours " +
                      nsPerRow(first, z.scaleLarge));
    const double text = static_cast<double>(FORM1->LISTBROW->store().textBytes());
    if (FORM1->LISTBROW->LVCOUNT() != z.scaleLarge)
        fail("\"List\" of " + large + " gave " + std::to_string(FORM1->LISTBROW->LVCOUNT()) + " rows");
    showTable(few);
    settle();
    const std::size_t afterwards = residentBytes();
    if (FORM1->LISTBROW->LVCOUNT() != z.replacing)
        fail("\"List\" of " + few + " gave " + std::to_string(FORM1->LISTBROW->LVCOUNT()) + " rows");
    const std::string label = "Memory " + count(z.scaleLarge) + "x4";
    m_memory.push_back({label, "resident held / text bytes", mib(text), mib(static_cast<double>(held)),
                        static_cast<double>(held) / text, 1.35});
    m_memory.push_back({label, "resident: " + count(z.replacing) + " rows after / before",
                        mib(static_cast<double>(before)), mib(static_cast<double>(afterwards)),
                        static_cast<double>(afterwards) / static_cast<double>(before), 1.1});
}

// A timed figure's lines: ours over the copy floor of as many threads,
// which its target is set on, over the typed read and the bare step beside
// it, and the minor page faults of one of our runs against the pages the
// filled list holds.
void Bench::addFloors(const std::string &label, const Floors &f, double copyTarget, double faultsTarget)
{
    const std::string on = f.threads == 1 ? "1 thread" : std::to_string(f.threads) + " threads";
    add({label, "ours / copy floor, " + on, ms(f.copy), ms(f.ours), f.overCopy, copyTarget});
    add({label, "ours / plain copy floor", ms(f.plainCopy), ms(f.ours), f.overPlainCopy, 0});
    add({label, "ours / typed read, " + on, ms(f.typed), ms(f.ours), f.overTyped, 0});
    add({label, "ours / bare step, " + on, ms(f.bare), ms(f.ours), f.overBare, 0});
    if (faultsTarget > 0) {
        char pages[32], faults[32];
        std::snprintf(pages, sizeof pages, "%.0f pages", f.listPages);
        std::snprintf(faults, sizeof faults, "%.0f faults", f.faults);
        add({label, "minor faults a run / list pages", pages, faults, f.faults / std::max(f.listPages, 1.0),
             faultsTarget});
    }
}

// "List" of a whole table against its floors, by one reader.
Bench::Floors Bench::listOf(const std::string &db, const std::string &table, int rows, int columns,
                            const std::string &label, double textTarget, double copyTarget)
{
    openDatabase(db);
    std::fprintf(stderr, "%s ...\n", label.c_str());
    Floors f = measure(db, table, 1, true, [&] { return listTable(table, rows, columns); });
    f.listPages = static_cast<double>(FORM1->LISTBROW->store().residentBytes()) / 4096;
    prepareList(FORM1->LISTBROW);
    add({label, "ours / text floor", ms(f.text), ms(f.ours), f.overText, textTarget});
    addFloors(label, f, copyTarget, 0.05);
    return f;
}

void Bench::runOfList()
{
    const Sizes &z = m_sizes;
    openDatabase(m_rowsDb);
    const std::string label = "Run " + count(z.listRows) + "x4";
    std::fprintf(stderr, "%s ...\n", label.c_str());
    const std::string sql = "SELECT * FROM \"" + tableName(z.listRows) + "\"";
    const Floors f = measure(m_rowsDb, tableName(z.listRows), 1, true, [&] { return runQuery(sql, z.listRows); });
    prepareList(FORM1->LISTDATA);
    add({label, "ours / text floor", ms(f.text), ms(f.ours), f.overText, 1.0});
    add({label, "ours / copy floor, 1 thread", ms(f.copy), ms(f.ours), f.overCopy, 0});
}

// Scale: the time per row of the largest list over that of the smallest,
// the list sizes between shown as notes.
void Bench::scale(const Floors &middle, const Floors &large)
{
    const Sizes &z = m_sizes;
    openDatabase(m_rowsDb);
    const std::string small = tableName(z.scaleSmall);
    std::fprintf(stderr, "List %s ...\n", count(z.scaleSmall).c_str());
    const Floors first = measure(m_rowsDb, small, 1, false, [&] { return listTable(small, z.scaleSmall, 4); });
    prepareList(FORM1->LISTBROW);
    for (const auto &[n, f] : {std::pair{z.scaleSmall, first}, {z.listRows, middle}, {z.scaleLarge, large}})
        m_notes.push_back("List " + count(n) + "x4: ours " + nsPerRow(f.ours, n) + ", copy floor " +
                          nsPerRow(f.copy, n) + ", typed read " + nsPerRow(f.typed, n) + ", bare step " +
                          nsPerRow(f.bare, n) + " (ours / copy floor " + std::to_string(f.overCopy).substr(0, 4) + ")");
    // The two sizes are listed minutes apart, and this machine's speed
    // changes by more than the target between them: each size's time per row
    // is taken against the copy floor run beside it, and the figure is how
    // much more our part costs a row at the large size.
    char atSmall[32], atLarge[32];
    std::snprintf(atSmall, sizeof atSmall, "%.2f of copy", first.overCopy);
    std::snprintf(atLarge, sizeof atLarge, "%.2f of copy", large.overCopy);
    add({"Scale " + count(z.scaleSmall) + " -> " + count(z.scaleLarge),
         "per row " + count(z.scaleLarge) + " / " + count(z.scaleSmall) + ", of copy", atSmall, atLarge,
         large.overCopy / first.overCopy, 1.1});
}

// Paint: the viewer scrolled to its last row, at the large list and at a
// small one. Each run fills the list anew, as a user's listing does.
void Bench::paint()
{
    const Sizes &z = m_sizes;
    openDatabase(m_rowsDb);
    std::fprintf(stderr, "paint ...\n");
    const std::string small = tableName(z.paintSmall);
    const std::string listName = tableName(z.listRows);
    std::vector<double> large, little;
    constexpr int kRenders = 20;
    for (int r = 0; r < z.runs; ++r) {
        listTable(small, z.paintSmall, 4);
        little.push_back(paintBottom(kRenders));
        listTable(listName, z.listRows, 4);
        large.push_back(paintBottom(kRenders));
    }
    const double a = least(large), b = least(little);
    add({"Paint " + count(z.listRows) + " vs " + count(z.paintSmall),
         "at " + count(z.listRows) + " / at " + count(z.paintSmall), ms(b), ms(a), pairedRatio(large, little), 1.5});
    prepareList(FORM1->LISTBROW);
}

// Open: "Find" against the form's own summary queries on a fresh connection.
void Bench::open()
{
    const Sizes &z = m_sizes;
    const std::string label = "Open " + count(z.tables) + "+" + count(z.views);
    std::fprintf(stderr, "%s ...\n", label.c_str());
    const std::string summary[] = {std::string(kTableListLines[0]) + "\n" + kTableListLines[1], kTableCountSql,
                                   kViewCountSql};
    const int objects = z.tables + z.views;
    auto floor = [&] {
        return seconds([&] {
            sqlite3 *db = openFile(m_schemaDb, kFloorOpenFlags);
            guardAgainstTheFile(db); // set up as "Find" sets up its connection
            for (const std::string &sql : summary)
                g_sink += textLoop(db, sql);
            sqlite3_close(db);
        });
    };
    auto ours = [&] {
        prepareList(FORM1->LISTTBL);
        const double t = seconds([&] {
            m_answers.path = m_schemaDb;
            FORM1->BUTTON1CLICK(FORM1->BUTTON1);
            viewCatchesUp();
        });
        if (!CONNECT || FORM1->LISTTBL->LVCOUNT() != objects)
            fail("\"Find\" listed " + std::to_string(FORM1->LISTTBL->LVCOUNT()) + " objects");
        return t;
    };
    floor();
    ours();
    std::vector<double> floors, mine;
    for (int r = 0; r < z.runs; ++r) {
        floors.push_back(floor());
        mine.push_back(ours());
    }
    const double f = least(floors), o = least(mine);
    add({label, "ours / its floor", ms(f), ms(o), pairedRatio(mine, floors), 1.5});
}

// The database and the action of one scenario, for --profile.
void Bench::profile(const std::string &what)
{
    const Sizes &z = m_sizes;
    std::function<double()> ours;
    if (what == "list" || what == "run" || what == "large") {
        openDatabase(m_rowsDb);
        const int n = what == "large" ? z.scaleLarge : z.listRows;
        const std::string name = tableName(n);
        if (what == "run")
            ours = [this, name, n] { return runQuery("select * from " + name, n); };
        else
            ours = [this, name, n] { return listTable(name, n, 4); };
    } else if (what == "reals") {
        openDatabase(m_realsDb);
        ours = [this, n = z.realRows] { return listTable("reals", n, 4); };
    } else if (what == "mixed") {
        openDatabase(m_mixedDb);
        ours = [this, n = z.mixedRows] { return listTable("mixed", n, 6); };
    } else if (what == "wide") {
        openDatabase(m_wideDb);
        ours = [this, n = z.wideRows] { return listTable("w", n, kWideColumns); };
    } else if (what == "open") {
        ours = [this] {
            return seconds([&] {
                m_answers.path = m_schemaDb;
                FORM1->BUTTON1CLICK(FORM1->BUTTON1);
                viewCatchesUp();
            });
        };
    } else if (what == "parts") {
        openDatabase(m_rowsDb);
        TSQLite3Connection::tableReaders().count = 0;
        const std::string name = tableName(z.scaleLarge);
        ours = [this, name, n = z.scaleLarge] { return listTable(name, n, 4); };
    } else if (what == "copy") {
        openDatabase(m_rowsDb);
        showTable(tableName(z.listRows));
        ours = [this] {
            return seconds([&] { chooseFromRowMenu(viewOf(FORM1->LISTBROW), QStringLiteral("Copy All")); });
        };
    } else if (what == "save") {
        openDatabase(m_rowsDb);
        showTable(tableName(z.scaleLarge));
        m_answers.path = m_dir + "/ours.csv";
        ours = [this] {
            return seconds([&] { chooseFromRowMenu(viewOf(FORM1->LISTBROW), QStringLiteral("Save as CSV\u2026")); });
        };
    } else {
        fail("--profile takes list, run, large, parts, reals, mixed, wide, open, copy or save");
    }
    std::vector<double> times;
    for (int r = 0; r < z.runs; ++r)
        times.push_back(ours());
    std::printf("%s: median %s, least %s of %d runs\n", what.c_str(), ms(median(times)).c_str(),
                ms(*std::min_element(times.begin(), times.end())).c_str(), z.runs);
}

void Bench::run()
{
    const Sizes &z = m_sizes;
    makeDatabases();
    if (z.profile == "filter") { // its figures, printed
        filter();
        print();
        return;
    }
    if (!z.profile.empty()) {
        profile(z.profile);
        return;
    }
    {
        std::ifstream load("/proc/loadavg");
        std::getline(load, m_loadAtStart);
        TSQLite3Connection::tableReaders().count = 0;
        m_readers = TSQLite3Connection::readersOfAList();
        TSQLite3Connection::tableReaders().count = 1;
    }
    if (z.only == "sort") {
        sortAndFilter();
        print();
        return;
    }
    if (z.only == "parts") {
        listInParts();
        listWithKeys();
        print();
        return;
    }
    if (z.only == "list" || z.only == "mixed") {
        if (z.only == "list") {
            openDatabase(m_rowsDb);
            listOf(m_rowsDb, tableName(z.listRows), z.listRows, 4, "List " + count(z.listRows) + "x4", 1.0, 1.05);
            listOf(m_rowsDb, tableName(z.scaleLarge), z.scaleLarge, 4, "List " + count(z.scaleLarge) + "x4", 1.0,
                   1.05);
            listOf(m_realsDb, "reals", z.realRows, 4, "List " + count(z.realRows) + "x4 reals", 0.9, 1.1);
        }
        listOf(m_mixedDb, "mixed", z.mixedRows, 6, "List " + count(z.mixedRows) + "x6 mixed", 1.0, 1.1);
        print();
        return;
    }
    // Memory comes first, before any list of those sizes has been shown.
    memoryOfList(m_rowsDb, tableName(z.listRows), z.listRows, "Memory " + count(z.listRows) + "x4");
    memoryOfList(m_realsDb, "reals", z.realRows, "Memory " + count(z.realRows) + "x4 reals");
    memoryOfParts();
    openDatabase(m_rowsDb);
    memoryOfLargestList();
    const Floors list = listOf(m_rowsDb, tableName(z.listRows), z.listRows, 4, "List " + count(z.listRows) + "x4",
                               1.0, 1.05);
    runOfList();
    const Floors large = listOf(m_rowsDb, tableName(z.scaleLarge), z.scaleLarge, 4,
                                "List " + count(z.scaleLarge) + "x4", 1.0, 1.05);
    scale(list, large);
    listOf(m_realsDb, "reals", z.realRows, 4, "List " + count(z.realRows) + "x4 reals", 0.9, 1.1);
    listOf(m_mixedDb, "mixed", z.mixedRows, 6, "List " + count(z.mixedRows) + "x6 mixed", 1.0, 1.1);
    for (Figure &f : m_memory)
        add(std::move(f));
    paint();
    const std::string wideLabel = "Wide " + count(z.wideRows) + "x" + std::to_string(kWideColumns);
    listOf(m_wideDb, "w", z.wideRows, kWideColumns, wideLabel, 1.1, 0);
    open();
    dataOut();
    listInParts();
    listWithKeys();
    longWork(m_rowsDb);
    typeAhead();
    filter();
    sortAndFilter();
    print();
}

} // namespace bench
