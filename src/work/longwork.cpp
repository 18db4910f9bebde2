// Long work without the window: the stop request, the polls, the stop a
// test asks for after a time, and the hand-over of a job to the work thread.
#include "work/longwork.h"

#include "work/workthread.h"

#include <exception>

namespace longwork_detail {
unsigned g_countdown = 1;
std::atomic<bool> g_isStopRequested{false};
} // namespace longwork_detail

using longwork_detail::g_isStopRequested;

namespace {

using Clock = std::chrono::steady_clock;

WorkWindow *g_window = nullptr; // the window's side, once the GUI layer has put it in place
int g_stopAfterMs = 0;          // tests: a stop is asked for after this long; 0: never

// Tests: when this work's stop is asked for (steady-clock nanoseconds; 0:
// never, or asked for already). Either thread may find it due: the work
// thread at its next look, the window's thread at its next tick, whichever
// comes first.
std::atomic<std::int64_t> g_stopAfterDeadline{0};

std::int64_t steadyNs(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::atomic<std::int64_t> g_rowsSoFar{-1}; // what the work thread last told of the records read, for the progress line
thread_local bool t_isAside = false;       // this thread runs a job of runAside

} // namespace

namespace longwork_detail {

void markAside(bool isAside) { t_isAside = isAside; }

bool pollDue(std::int64_t rowsSoFar, bool isWriting)
{
    g_countdown = kCallsPerClockRead;
    if (t_isAside) {
        // The window's thread paints and takes Esc meanwhile; here only the
        // stop request is looked at.
        g_rowsSoFar.store(rowsSoFar, std::memory_order_relaxed);
        if (g_stopAfterDeadline.load(std::memory_order_relaxed) != 0)
            askStopWhenDue(Clock::now());
        if (!g_isStopRequested.exchange(false))
            return false;
        return !isWriting || workThread().ask();
    }
    if (g_window)
        return g_window->pollHere(rowsSoFar, isWriting);
    return g_isStopRequested.exchange(false);
}

void armStopAfter(Clock::time_point start)
{
    g_stopAfterDeadline = g_stopAfterMs > 0 ? steadyNs(start + std::chrono::milliseconds(g_stopAfterMs)) : 0;
}

void disarmStopAfter() { g_stopAfterDeadline = 0; }

// The stop that a test asked for after a time, asked for once it is due.
void askStopWhenDue(Clock::time_point now)
{
    std::int64_t deadline = g_stopAfterDeadline.load(std::memory_order_relaxed);
    if (deadline != 0 && steadyNs(now) >= deadline && g_stopAfterDeadline.compare_exchange_strong(deadline, 0))
        requestStop();
}

std::int64_t rowsSoFar() { return g_rowsSoFar.load(std::memory_order_relaxed); }

} // namespace longwork_detail

void setWorkWindow(WorkWindow *window) { g_window = window; }

bool isAside() { return t_isAside; }

void runAside(const std::function<void()> &job)
{
    if (t_isAside || !g_window || !g_window->isWaitable()) {
        job();
        return;
    }
    WorkThread &work = workThread();
    g_rowsSoFar.store(-1, std::memory_order_relaxed);
    work.submit(&job);
    g_window->waitAside(work);
    if (std::exception_ptr error = work.error())
        std::rethrow_exception(error);
}

void requestStop() { g_isStopRequested = true; }

void setStopAfterMs(int ms) { g_stopAfterMs = ms; }
int stopAfterMs() { return g_stopAfterMs; }
