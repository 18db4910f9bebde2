// The report: the figures' texts and the table the benchmark prints.
#include "bench.h"

namespace bench {

// Takes seconds, the unit now() counts in: 0.0123 gives "12.3 ms".
std::string ms(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ms", s * 1000);
    return buf;
}

// Divides by 2^20, not by a million: 1572864 bytes give "1.5 MiB".
std::string mib(double bytes)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return buf;
}

std::string nsPerRow(double s, int rows)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ns/row", s * 1e9 / rows);
    return buf;
}


// Doesn't read m_memory: run() must have passed those figures to add() before it calls this.
void Bench::print() const
{
    std::printf("velotab-bench: the least of %d runs (Esc and queued calls: the median), %s time, %u hardware threads "
                "(%d the process may use, %d readers in a List in parts), SQLite %s, Qt %s\n", m_sizes.runs,
                g_isWallClock ? "wall-clock" : "process CPU", std::thread::hardware_concurrency(),
                TSQLite3Connection::coresToUse(), m_readers, sqlite3_libversion(), qVersion());
    std::printf("  load average at the start: %s\n", m_loadAtStart.c_str());
    for (const std::string &note : m_notes)
        std::printf("  %s\n", note.c_str());
    std::printf("\n");
    std::printf("| %-18s | %-32s | %-15s | %-15s | %6s | %6s | %13s |\n", "scenario", "figure", "floor / base",
                "ours", "ratio", "target", "ratio/target");
    // Each run of dashes is two longer than its column's width, for the spaces beside the bars: 18
    // needs 20. Change a width here, in the heading and in both row formats together.
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(20, '-').c_str(), std::string(34, '-').c_str(),
                std::string(17, '-').c_str(), std::string(17, '-').c_str(), std::string(8, '-').c_str(),
                std::string(8, '-').c_str(), std::string(15, '-').c_str());
    // Points into m_figures, which this const method leaves as it is; stays null if no figure has
    // a target.
    const Figure *worst = nullptr;
    for (const Figure &f : m_figures) {
        // Skipping the rest also keeps a zero target out of the divisions below.
        if (f.target == 0) { // shown for comparison; it has no target
            std::printf("| %-18s | %-32s | %15s | %15s | %6.2f | %6s | %13s |\n", f.scenario.c_str(),
                        f.measure.c_str(), f.floorText.c_str(), f.oursText.c_str(), f.ratio, "-", "-");
            continue;
        }
        // Scores make unlike targets comparable: 1.08 against 1.05 scores 1.03 and outranks 1.30
        // against 1.50, which scores 0.87.
        const double score = f.ratio / f.target;
        std::printf("| %-18s | %-32s | %15s | %15s | %6.2f | %6.2f | %13.2f |\n", f.scenario.c_str(),
                    f.measure.c_str(), f.floorText.c_str(), f.oursText.c_str(), f.ratio, f.target, score);
        if (!worst || score > worst->ratio / worst->target)
            worst = &f;
    }
    std::printf("\n");
    // To three places, and said: a figure a hair over its target reads 1.00
    // to two.
    if (worst) {
        const double score = worst->ratio / worst->target;
        // The verdict tests the unrounded score, so 1.0004 prints as 1.000 but reads "over its
        // target".
        std::printf("worst: %.3f (%s, %s): %s\n", score, worst->scenario.c_str(), worst->measure.c_str(),
                    score <= 1 ? "every target holds" : "over its target");
    }
}

} // namespace bench
