#include "bench.h"

namespace bench {

// ---- a table read in parts ----

// "List" of the 1M and 10M tables read by four connections at once, in
// wall-clock time (the point is the wait, not the work), against the step
// floor of one thread on the same clock.
void Bench::listInParts()
{
    const Sizes &z = m_sizes;
    openDatabase(m_rowsDb);
    const bool wasWallClock = g_isWallClock;
    g_isWallClock = true;
    TSQLite3Connection::tableReaders().count = 4;
    for (const auto &[rows, target] : {std::pair{z.listRows, 0.5}, {z.scaleLarge, 0.45}}) {
        const std::string name = tableName(rows);
        const std::string label = "Parts " + count(rows) + "x4";
        std::fprintf(stderr, "%s ...\n", label.c_str());
        const int before = TSQLite3Connection::tableReaders().tablesReadInParts;
        const Floors f = measure(m_rowsDb, "SELECT * FROM " + name, true, [&] { return listTable(name, rows, 4); });
        if (TSQLite3Connection::tableReaders().tablesReadInParts == before)
            fail("\"List\" of " + name + " was not read in parts");
        prepareList(FORM1->LISTBROW);
        add({label, "4 readers, wall / step floor", ms(f.step), ms(f.ours), f.overStep, target});
    }
    TSQLite3Connection::tableReaders().count = 1;
    g_isWallClock = wasWallClock;
}

} // namespace bench
