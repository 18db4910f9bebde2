// The work thread: one job at a time, handed over by the window's thread,
// which waits for it while it answers the window system.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// The job, its end and the stop question pass under one mutex, which also
// orders everything else the job shares with the window's thread (SQLite's
// handles, the lists' stores): the window's thread does not touch them while
// it waits. It is woken through an eventfd, so that the work thread calls
// nothing of the window's.
class WorkThread {
public:
    enum class Call {
        None,     // nothing new
        Done,     // the job has ended
        Question, // the job asks whether to stop the statement that writes
    };

    WorkThread();
    ~WorkThread();
    WorkThread(const WorkThread &) = delete;
    WorkThread &operator=(const WorkThread &) = delete;

    int wakeFd() const { return m_wake; } // readable when the work thread has news

    void submit(const std::function<void()> *job);

    // On the window's thread, once woken: what the work thread has to say.
    Call take();
    // Whether the job has ended, leaving the news for take().
    bool hasEnded() const { return m_isDone.load(std::memory_order_acquire); }
    void answer(bool isYes);
    std::exception_ptr error();

    // On the work thread: the question put to the window's thread, the job
    // held here until it is answered.
    bool ask();

private:
    std::thread start();
    void wake();
    void serve();

    int m_wake;                                   // eventfd: the window's thread reads it to learn of news
    std::mutex m_mutex;
    std::condition_variable m_changed;            // a job, an answer or the end was handed over
    // Both also read without the mutex, by the thread that spins for them.
    std::atomic<const std::function<void()> *> m_job{nullptr}; // the job to run, until it has ended
    std::atomic<bool> m_isDone{false};                         // the job has ended
    std::exception_ptr m_error;                   // what it threw
    bool m_isAsking = false;                      // the job waits for the stop question's answer
    bool m_isQuestionTaken = false;               // the window's thread has put the question up
    bool m_isYes = false;                         // the answer
    bool m_isQuitting = false;                    // the program ends
    std::thread m_thread;                         // last: starts once the rest is in place
};

// Waits up to `most` for isSet(), without sleeping: a thread that sleeps
// takes tens of microseconds to wake, and the window's thread hands over
// several short jobs in a row.
template <typename IsSet>
bool spinUntil(std::chrono::nanoseconds most, IsSet isSet)
{
    const auto until = std::chrono::steady_clock::now() + most;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (isSet())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            __asm__ __volatile__("yield");
#endif
        }
        if (std::chrono::steady_clock::now() >= until)
            return isSet();
    }
}

// The one work thread of the program, started when first asked for.
WorkThread &workThread();
