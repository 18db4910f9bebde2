#include "work/workthread.h"

#include <cstdint>
#include <utility>

#include <malloc.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr auto kSpinForNextJob = std::chrono::microseconds(200);

} // namespace

namespace longwork_detail {
void markAside(bool isAside);
} // namespace longwork_detail

WorkThread::WorkThread() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_thread(start()) {}

WorkThread::~WorkThread()
{
    {
        const std::lock_guard lock(m_mutex);
        m_isQuitting = true;
    }
    m_changed.notify_all();
    m_thread.join();
    ::close(m_wake);
}

void WorkThread::submit(const std::function<void()> *job)
{
    {
        const std::lock_guard lock(m_mutex);
        m_isDone = false;
        m_error = nullptr;
        m_job = job;
    }
    m_changed.notify_all();
}

WorkThread::Call WorkThread::take()
{
    // Emptied under the mutex, under which the work thread wakes it: news
    // told by now is taken now, and none is left behind for the next job.
    const std::lock_guard lock(m_mutex);
    std::uint64_t count = 0;
    while (::read(m_wake, &count, sizeof count) > 0) {
    }
    if (m_isDone)
        return Call::Done;
    if (m_isAsking && !m_isQuestionTaken) {
        m_isQuestionTaken = true;
        return Call::Question;
    }
    return Call::None;
}

void WorkThread::answer(bool isYes)
{
    {
        const std::lock_guard lock(m_mutex);
        m_isYes = isYes;
        m_isAsking = false;
    }
    m_changed.notify_all();
}

std::exception_ptr WorkThread::error()
{
    const std::lock_guard lock(m_mutex);
    return m_error;
}

bool WorkThread::ask()
{
    std::unique_lock lock(m_mutex);
    m_isAsking = true;
    m_isQuestionTaken = false;
    wake();
    m_changed.wait(lock, [this] { return !m_isAsking; });
    return m_isYes;
}

std::thread WorkThread::start()
{
    // One malloc arena for both threads. A thread of its own would get an
    // arena of its own, and the rows a fill stores there would never use
    // the pages that the list's old rows, freed on the window's thread,
    // give back: every fill would fault in fresh, zeroed memory. Only one
    // of the two threads works at a time, so the shared arena's lock is
    // never contended.
    ::mallopt(M_ARENA_MAX, 1);
    return std::thread([this] { serve(); });
}

void WorkThread::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

void WorkThread::serve()
{
    longwork_detail::markAside(false);
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The window's thread often hands over the next job at once.
        if (m_job == nullptr && !m_isQuitting) {
            lock.unlock();
            spinUntil(kSpinForNextJob, [this] { return m_job.load(std::memory_order_acquire) != nullptr; });
            lock.lock();
        }
        m_changed.wait(lock, [this] { return m_job != nullptr || m_isQuitting; });
        if (m_isQuitting)
            return;
        const std::function<void()> *job = m_job;
        lock.unlock();
        std::exception_ptr error;
        longwork_detail::markAside(true);
        try {
            (*job)();
        } catch (...) {
            error = std::current_exception();
        }
        longwork_detail::markAside(false);
        lock.lock();
        m_job = nullptr;
        m_error = error;
        m_isDone = true;
        wake();
    }
}

WorkThread &workThread()
{
    static WorkThread thread;
    return thread;
}
