// The filter of a list as the user types: one keystroke's filter over the
// largest list against the sqlite3 shell's query of the same rows with
// instr() and lower() over each column, the texts chosen to defeat the
// filter's shortcuts, and what a filtered list holds more than as filled.
//
// These figures are wall-clock time whatever the clock of the others: the
// filter runs on every processor the process may use while the window's
// thread waits for none of them, and the user waits for the wall clock.
#include "bench.h"

#include "store/rowfilter.h"

namespace bench {

namespace {

double wallNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The process's CPU time, all its threads': what the filter costs the
// machine, which the wall clock divides among the processors free for it.
double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The sqlite3 shell given script on its input, in batch mode on db: its
// wall-clock time, and what it wrote to its output; nullopt when there is
// no shell to run.
std::optional<double> shellRun(const std::string &db, const std::string &script, std::string *output = nullptr)
{
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        fail("no pipe for the shell");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string dbArg = db;
    char shell[] = "/usr/bin/sqlite3";
    char batch[] = "-batch";
    char *args[] = {shell, batch, dbArg.data(), nullptr};
    const double start = wallNow();
    pid_t child = 0;
    const int rc = posix_spawn(&child, shell, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return std::nullopt;
    }
    if (::write(in[1], script.data(), script.size()) != static_cast<ssize_t>(script.size()))
        fail("cannot talk to the sqlite3 shell");
    ::close(in[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        if (output)
            output->append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the sqlite3 shell's query failed");
    return wallNow() - start;
}

// A peer's filter: the rows where some column's text, made small by
// SQLite's lower(), holds the typed text made small the same way.
std::string peerWhere(const std::vector<std::string> &columns, const std::string &typed)
{
    std::string where;
    for (const std::string &c : columns)
        where += (where.empty() ? "" : " OR ") + ("instr(lower(" + c + "), lower('" + typed + "'))");
    return where;
}

std::string share(std::size_t found, std::size_t rows)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%zu rows, %.2f %%", found, 100.0 * static_cast<double>(found) / rows);
    return buf;
}

} // namespace

// One keystroke: the typed text filters every row of the list, as the
// first key of a search does (a later key filters only the rows shown).
void Bench::filter()
{
    const Sizes &z = m_sizes;
    const std::string table = tableName(z.scaleLarge);
    const std::vector<std::string> columns = {"id", "name", "amount", "note"};
    openDatabase(m_rowsDb);
    showTable(table);
    const ListStore &store = FORM1->LISTBROW->store();
    if (store.rowCount() != z.scaleLarge)
        fail("\"List\" of " + table + " gave " + std::to_string(store.rowCount()) + " rows");
    const std::size_t rows = static_cast<std::size_t>(z.scaleLarge);
    const std::atomic<bool> going{false};
    std::vector<double> cpu; // each run's CPU time
    const auto filterOnce = [&](const RowFilter &f, std::size_t *found) {
        const double start = wallNow(), cpuStart = cpuNow();
        const std::optional<std::vector<std::uint32_t>> shown = filterRows(store, f, going);
        const double t = wallNow() - start;
        cpu.push_back(cpuNow() - cpuStart);
        if (!shown)
            fail("the filter stopped unasked");
        if (found)
            *found = shown->size();
        return t;
    };
    const int runs = std::max(z.runs, 5);

    struct Typed {
        std::string text;
        bool withShell; // its figure is against the shell's, with the target
    };
    // About 1 % of the rows: "777", digits, in the key and the price, so that
    // every number's text is made and searched; "zq", letters, which no
    // number's text can hold. "wombat" is in no row; "MÜLLER" has a letter
    // outside ASCII, which no ASCII cell can hold.
    const Typed typed[] = {{"777", true}, {"zq", true}, {"wombat", true}, {"MÜLLER", false}};
    for (const Typed &t : typed) {
        const std::string label = "Filter " + count(z.scaleLarge) + "x4";
        std::fprintf(stderr, "%s \"%s\" ...\n", label.c_str(), t.text.c_str());
        const RowFilter f(t.text);
        std::size_t found = 0;
        filterOnce(f, &found); // the store's pages warm, as a list just shown has them
        cpu.clear();
        std::vector<double> ours;
        for (int r = 0; r < runs; ++r)
            ours.push_back(filterOnce(f, nullptr));
        const double mine = median(ours);
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.2f %%", 100.0 * static_cast<double>(found) / static_cast<double>(rows));
        add({label, "\"" + t.text + "\" (" + shown + ") median", "100.0 ms", ms(mine), mine / 0.1, 1.0});
        m_notes.push_back(label + " \"" + t.text + "\": " + share(found, rows) + "; median " + ms(mine) + ", least " +
                          ms(least(ours)) + ", " + nsPerRow(mine, z.scaleLarge) + " of wall clock; CPU time of all threads " +
                          nsPerRow(median(cpu), z.scaleLarge));
        if (!t.withShell)
            continue;
        const std::string where = peerWhere(columns, t.text);
        std::string counted;
        if (!shellRun(m_rowsDb, "SELECT count(*) FROM " + table + " WHERE " + where + ";\n", &counted)) {
            m_notes.push_back("no sqlite3 shell at /usr/bin/sqlite3: the filter is not compared with it");
            continue;
        }
        // The shell's text of a real has ".0" where ours has none; the rows
        // found match where that cannot make a difference.
        if (t.text.find_first_of("0.") == std::string::npos && std::stoull(counted) != found)
            fail("the shell found " + counted + " rows for \"" + t.text + "\", the filter " + std::to_string(found));
        const std::string script = ".output /dev/null\nSELECT * FROM " + table + " WHERE " + where + ";\n";
        std::vector<double> peer;
        for (int r = 0; r < std::min(runs, 3); ++r)
            peer.push_back(*shellRun(m_rowsDb, script));
        const double theirs = median(peer);
        add({label, "\"" + t.text + "\" ours / sqlite3 shell", ms(theirs), ms(mine), mine / theirs, 0.05});
    }

    // Memory: the rows a filter shows, held as the list holds them, over
    // the list as filled. "e" is in most rows.
    {
        std::fprintf(stderr, "Filter memory ...\n");
        malloc_trim(0);
        const std::size_t before = residentBytes();
        std::optional<std::vector<std::uint32_t>> shown;
        const std::size_t peak = peakDuring([&] { shown = filterRows(store, RowFilter("e"), going); });
        const std::size_t after = residentBytes();
        if (!shown)
            fail("the filter stopped unasked");
        const double perRow = static_cast<double>(after - before) / static_cast<double>(rows);
        const std::string label = "Filter memory " + count(z.scaleLarge);
        add({label, "bytes a row held more (\"e\")", "4.0 B", std::to_string(perRow).substr(0, 4) + " B", perRow / 4.0,
             1.0});
        m_notes.push_back(label + ": \"e\" shows " + share(shown->size(), rows) + "; peak while filtering " +
                          mib(static_cast<double>(peak - before)) + " more than before, held after " +
                          mib(static_cast<double>(after - before)));
    }

    // Letters outside ASCII on a table that has them: the mixed table's
    // texts ("Grüße", "café", "日本"), each folded to be searched.
    {
        openDatabase(m_mixedDb);
        showTable("mixed");
        const ListStore &mixed = FORM1->LISTBROW->store();
        const std::string label = "Filter " + count(z.mixedRows) + "x6 mixed";
        std::fprintf(stderr, "%s ...\n", label.c_str());
        for (const std::string text : {"GRÜSSE", "CAFÉ N"}) {
            const RowFilter f(text);
            std::vector<double> ours;
            std::size_t found = 0;
            for (int r = 0; r <= runs; ++r) {
                const double start = wallNow();
                const auto shown = filterRows(mixed, f, going);
                if (r > 0)
                    ours.push_back(wallNow() - start);
                found = shown->size();
            }
            const double mine = median(ours);
            m_notes.push_back(label + " \"" + text + "\": " + share(found, static_cast<std::size_t>(mixed.rowCount())) +
                              "; median " + ms(mine) + ", " + nsPerRow(mine, mixed.rowCount()));
        }
        prepareList(FORM1->LISTBROW);
    }
}

} // namespace bench
