// velotab-bench: how close "List", "Run" and "Find" come to SQLite's own
// speed, what a filled list costs in memory, and what painting it costs.
//
//   velotab-bench [--quick] [--wall] [--runs N] [--remake] [--only list|mixed|sort|parts]
//                 [--profile list|run|large|parts|reals|mixed|wide|open|copy|save|filter]
//
// It makes its databases in the temporary folder's velotab-bench-cache (the
// same bytes on every run, so they are kept for the next; --remake writes
// them anew), drives the real form offscreen and prints one table, then, as
// its last line, "worst: F (figure)", where F is the worst figure over its
// target: F <= 1 means every target holds. --quick takes a tenth of the
// rows, for a look while working; the figures of record are those of a full
// run. --profile runs only our side of one scenario, for perf or callgrind
// (filter: the filter's scenario whole, with its figures).
//
// Besides the narrow table of short values there is real data's harder
// kind: a real column of full precision and every magnitude, and a mixed
// table of long texts, NULLs, blobs and integers at the ends of their range.
//
// Each timed figure is the median of several runs, taken on the same file
// with a warm page cache, the floor and ours alternating. A floor is a bare
// C++ loop over the same statement on a connection of its own, set up as
// ours against a hostile file (the README tells the floors of a List):
//   text floor  sqlite3_column_text/_bytes of every column, every byte read:
//               what showing a result the naive way costs;
//   bare step   sqlite3_step alone;
//   typed read  every value through sqlite3_column_value in its own type;
//   copy floor  that, and a copy of every value into memory written before:
//               what filling a list costs at least, the List's targets.
// "Ours" is the handler called as the button would call it, plus the event
// loop's pass that brings the view up to the filled list — the user waits
// for both. Each run replaces the list that the run before left, as listing
// a table again does; the first listing, into an empty list, is shown as a
#include "bench.h"

using namespace bench;

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Sizes sizes;
    bool quick = false;
    bool remake = false;
    std::optional<int> runs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--remake") {
            remake = true;
        } else if (arg == "--wall") {
            g_isWallClock = true;
        } else if (arg == "--profile" && i + 1 < argc) {
            sizes.profile = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            sizes.only = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--wall] [--runs N] [--remake] [--only list|mixed|sort|parts]\n"
                         "          [--profile list|run|large|parts|reals|mixed|wide|open|copy|save|filter]\n", argv[0]);
            return 2;
        }
    }
    if (quick) {
        sizes.listRows /= 10;
        sizes.scaleSmall /= 10;
        sizes.scaleLarge /= 10;
        sizes.wideRows /= 10;
        sizes.realRows /= 10;
        sizes.mixedRows /= 10;
        sizes.tables /= 10;
        sizes.views /= 10;
        sizes.runs = 3;
    }
    if (runs)
        sizes.runs = std::max(1, *runs);

    const std::filesystem::path cache = std::filesystem::temp_directory_path() / "velotab-bench-cache";
    std::error_code error;
    if (remake)
        std::filesystem::remove_all(cache, error);
    std::filesystem::create_directories(cache, error);
    if (error)
        fail("cannot make the folder " + cache.string() + ": " + error.message());
    const std::string dir = cache.string();
    // The files "Find" opens here stay out of the user's recent files.
    setenv("XDG_CONFIG_HOME", (cache / "config").c_str(), 1);

    int status = 0;
    {
        TPlatform platform(argc, argv);
        try {
            Bench bench(sizes, dir);
            bench.run();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "velotab-bench: %s\n", e.what());
            status = 1;
        }
    }
    return status;
}

