// The benchmark's sizes' names, its failures, its clocks and its readings
// of memory.
#include "bench.h"

namespace bench {

std::string count(long long n)
{
    if (n >= 1'000'000 && n % 1'000'000 == 0)
        return std::to_string(n / 1'000'000) + "M";
    if (n >= 1'000 && n % 1'000 == 0)
        return std::to_string(n / 1'000) + "k";
    return std::to_string(n);
}

// A benchmark that measured the wrong thing must not print a figure.
// The narrow table of n rows.
std::string tableName(long long n)
{
    std::string name = count(n);
    name.insert(name.begin(), 't');
    return name;
}

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what);
}

void check(sqlite3 *db, int rc, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}


// ---- timing and memory ----

// Time is the process's CPU time by default: the window's thread and the
// work thread that runs SQLite and the fill for it, with the kernel's page
// faults on their behalf; the floors run on one thread. Other programs on the
// machine do not stretch it. On an idle machine it equals the wall-clock
// time, which --wall measures.
bool g_isWallClock = false;

double now()
{
    timespec t{};
    clock_gettime(g_isWallClock ? CLOCK_MONOTONIC : CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const std::function<void()> &work)
{
    const double start = now();
    work();
    return now() - start;
}

// The least time of the runs: what is left once the machine's other work,
// which only ever adds time, is taken out.
double least(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// A ratio of two measures taken turn about: the median, over the runs, of
// each run's ours over the base run beside it. On this machine the speed
// changes for seconds at a time; a run and the base run next to it share
// the same moment.
double pairedRatio(const std::vector<double> &ours, const std::vector<double> &base)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < base.size(); ++i)
        ratios.push_back(ours[i] / base[i]);
    return median(ratios);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::optional<std::size_t> peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return std::nullopt;
}

// Sets the kernel's high-water mark of resident memory back to what is
// resident now; false where the kernel does not offer that.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// Measures the peak resident memory while work runs: the kernel's mark where
// it can be reset, otherwise a thread that samples every half millisecond.
std::size_t peakDuring(const std::function<void()> &work)
{
    if (resetPeak()) {
        const auto before = peakResidentBytes();
        if (before && *before <= residentBytes() + (64u << 10)) {
            work();
            return std::max(*peakResidentBytes(), residentBytes());
        }
    }
    std::atomic<bool> done{false};
    std::atomic<std::size_t> peak{residentBytes()};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), residentBytes());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    work();
    done = true;
    sampler.join();
    return std::max(peak.load(), residentBytes());
}

} // namespace bench
