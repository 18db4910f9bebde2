#include "bench.h"

namespace bench {

// ---- a table read in parts ----

// "List" of the 1M and 10M tables read by as many readers as the List
// starts on this machine, in wall-clock time (the point is the wait, not the
// work), against the floors on as many threads, each split by the List's
// own ranges.
void Bench::listInParts()
{
    const Sizes &z = m_sizes;
    openDatabase(m_rowsDb);
    const bool wasWallClock = g_isWallClock;
    g_isWallClock = true;
    TSQLite3Connection::tableReaders().count = 0;
    const int readers = m_readers;
    for (const int rows : {z.listRows, z.scaleLarge}) {
        const std::string name = tableName(rows);
        const std::string label = "Parts " + count(rows) + "x4";
        std::fprintf(stderr, "%s ...\n", label.c_str());
        const int before = TSQLite3Connection::tableReaders().tablesReadInParts;
        const int cutBefore = TSQLite3Connection::tableReaders().rangesCut;
        Floors f = measure(m_rowsDb, name, readers, false, [&] { return listTable(name, rows, 4); });
        const int lists = TSQLite3Connection::tableReaders().tablesReadInParts - before;
        if (lists == 0)
            fail("\"List\" of " + name + " was not read in parts");
        char note[160];
        std::snprintf(note, sizeof note, "%s: %.1f ranges cut a List for a reader that had ended its own",
                      label.c_str(),
                      static_cast<double>(TSQLite3Connection::tableReaders().rangesCut - cutBefore) / lists);
        m_notes.push_back(note);
        f.listPages = static_cast<double>(FORM1->LISTBROW->store().residentBytes()) / 4096;
        prepareList(FORM1->LISTBROW);
        addFloors(label, f, 1.1, 0.05);
    }
    TSQLite3Connection::tableReaders().count = 1;
    g_isWallClock = wasWallClock;
}

// The peak of a first List in parts against what the list holds after it,
// measured as for one reader.
void Bench::memoryOfParts()
{
    TSQLite3Connection::tableReaders().count = 0;
    for (const int rows : {m_sizes.listRows, m_sizes.scaleLarge})
        memoryOfList(m_rowsDb, tableName(rows), rows, "Memory " + count(rows) + "x4 parts", 1.2);
    TSQLite3Connection::tableReaders().count = 1;
}

// The parallel List on the same rows under other rowids, against those rows
// with dense rowids in the same file, run by run: gaps and one far jump
// (equal widths of the span would put nearly every row in one range), dense
// runs at both ends of the 64-bit range, and rowids at random over it.
void Bench::listWithKeys()
{
    const Sizes &z = m_sizes;
    openDatabase(m_keysDb);
    const bool wasWallClock = g_isWallClock;
    g_isWallClock = true;
    TSQLite3Connection::tableReaders().count = 0;
    const int rows = z.scaleLarge;
    for (const char *layout : {"jump", "ends", "random"}) {
        const std::string label = std::string("Keys ") + layout + " " + count(rows) + "x4";
        std::fprintf(stderr, "%s ...\n", label.c_str());
        // Both tables once first, so that each is in the page cache and its
        // list's memory is the one the next run writes into.
        listTable("dense", rows, 4);
        listTable(layout, rows, 4);
        std::vector<double> dense, ours;
        const int before = TSQLite3Connection::tableReaders().tablesReadInParts;
        const int runs = std::max(m_sizes.runs, 11);
        for (int r = 0; r < runs; ++r) {
            dense.push_back(listTable("dense", rows, 4));
            ours.push_back(listTable(layout, rows, 4));
            std::fprintf(stderr, "  run %d: dense %.1f ms, %s %.1f ms\n", r + 1, dense.back() * 1e3, layout,
                         ours.back() * 1e3);
        }
        if (TSQLite3Connection::tableReaders().tablesReadInParts - before != 2 * runs)
            fail("\"List\" of " + std::string(layout) + " was not read in parts");
        add({label, "ours / same rows, dense rowids", ms(least(dense)), ms(least(ours)), pairedRatio(ours, dense),
             1.1});
        // What the file itself costs more: a rowid far from zero takes 9
        // bytes in each cell where a dense one takes 3 or 4.
        sqlite3 *db = floorConnection(m_keysDb);
        std::vector<double> denseStep, layoutStep;
        for (int r = 0; r < 3; ++r) {
            denseStep.push_back(seconds([&] { g_sink += floorLoop(db, "SELECT * FROM dense", FloorKind::Step, nullptr); }));
            layoutStep.push_back(
                seconds([&] { g_sink += floorLoop(db, std::string("SELECT * FROM ") + layout, FloorKind::Step, nullptr); }));
        }
        char note[160];
        std::snprintf(note, sizeof note, "%s: a bare step on one thread takes %.2f times as long as on the dense rowids",
                      label.c_str(), pairedRatio(layoutStep, denseStep));
        m_notes.push_back(note);
    }
    prepareList(FORM1->LISTBROW);
    TSQLite3Connection::tableReaders().count = 1;
    g_isWallClock = wasWallClock;
}

} // namespace bench
