// Long work, the side without the window: a handler's jobs run on the work
// thread, statements poll while they run, and Esc's stop request waits for
// the next poll. The window's side (src/platform/longwork.h) keeps the
// window painting and answering meanwhile, and lets only Esc in.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

class WorkThread;

// What the window's side of long work does for this one. The GUI layer puts
// its own in place when the program starts; without one, every job runs
// where it is called and a poll looks only at the stop request.
class WorkWindow {
public:
    virtual ~WorkWindow() = default;
    // Whether a job handed to runAside now goes to the work thread: a
    // handler's work runs and the window's thread is not waiting already.
    virtual bool isWaitable() = 0;
    // Answers the window system until the work thread's job has ended,
    // putting the stop question when the job asks it.
    virtual void waitAside(WorkThread &work) = 0;
    // A poll that comes due on the window's thread (work outside runAside):
    // true when the statement must stop now.
    virtual bool pollHere(std::int64_t rowsSoFar, bool isWriting) = 0;
};
void setWorkWindow(WorkWindow *window);

// Runs job on the work thread and returns once it has ended, rethrowing
// what it threw. Meanwhile the window's thread runs its event loop behind the
// gate: it paints, answers the desktop and accessibility tools at once, shows
// the progress line, and lets only Esc and the stop question in. Outside a
// handler's work, and on the work thread itself, job runs where it is called.
// job must touch no Qt object: it may call pollLongWork, which on the work
// thread reads only the stop request and asks the window's thread the
// question of a statement that writes.
void runAside(const std::function<void()> &job);
// True on the work thread, while it runs a job.
bool isAside();

namespace longwork_detail {
extern unsigned g_countdown; // calls of pollLongWork left before the clock is read again
extern std::atomic<bool> g_isStopRequested; // Esc was pressed, and no statement has taken it yet
inline constexpr unsigned kCallsPerClockRead = 64; // a clock read costs as much as a record's fill step; few are read
bool pollDue(std::int64_t rowsSoFar, bool isWriting);

// The stop that tests ask for after a time: armed when a handler's work
// begins, asked for by whichever thread finds it due first.
void armStopAfter(std::chrono::steady_clock::time_point start);
void disarmStopAfter();
void askStopWhenDue(std::chrono::steady_clock::time_point now);
// What the work thread last told of the records read, for the progress line.
std::int64_t rowsSoFar();
} // namespace longwork_detail

// Called by the data layer while a statement runs: every record read and
// every few thousand steps of SQLite's machine. Most calls only count down.
// On the work thread, every few dozen calls hand rowsSoFar to the progress
// line and look at the stop request. On the window's thread (work outside
// runAside), every few dozen the clock is read, and at least every 50 ms the
// window is painted and the window system answered. rowsSoFar is the number
// of records read into a list so far, or -1 while a statement runs without
// rows.
// True: the user asked to stop this statement now (for one that writes, after
// saying Yes to the question); the caller must stop it.
inline bool pollLongWork(std::int64_t rowsSoFar, bool isWriting)
{
    if (--longwork_detail::g_countdown != 0)
        return false;
    return longwork_detail::pollDue(rowsSoFar, isWriting);
}

// Whether Esc waits to be taken: one load, for a caller that comes often.
inline bool isStopRequested() { return longwork_detail::g_isStopRequested.load(std::memory_order_relaxed); }

// The same, for a caller that comes seldom (SQLite waiting for another
// program's lock): the clock is read at once.
inline bool pollLongWorkNow(std::int64_t rowsSoFar, bool isWriting)
{
    return longwork_detail::pollDue(rowsSoFar, isWriting);
}

// What Esc does, for the program's own use and for tests: the running
// statement stops at the next poll. Safe from any thread.
void requestStop();
// Tests and the fuzz harness: every statement is asked to stop, as by Esc,
// once the work of its handler has lasted ms milliseconds (0: never). A
// statement that writes gets its question first.
void setStopAfterMs(int ms);
int stopAfterMs();

// What a statement stopped by the user throws, besides its own error type, so
// that the dispatch tells the user of a stop in place of an error.
class StoppedByUser {
public:
    virtual ~StoppedByUser() = default;
};

inline constexpr const char *kStatementStopped = "The statement was stopped.";
inline constexpr const char *kStopWriteQuestion = "Stop this statement? Every change since the last COMMIT will be undone.";
