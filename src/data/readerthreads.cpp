#include "data/readerthreads_p.h"

ReaderThreads::~ReaderThreads()
{
    {
        const std::lock_guard lock(m_mutex);
        m_isQuitting = true;
    }
    m_begun.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void ReaderThreads::start(std::size_t count, const std::function<void(std::size_t)> *job)
{
    // Made before the run is told: a thread that cannot be had leaves the
    // ones made idle, and no job begun.
    while (m_threads.size() < count) {
        const std::size_t index = m_threads.size();
        m_threads.emplace_back([this, index, seen = m_run] { serve(index, seen); });
    }
    {
        const std::lock_guard lock(m_mutex);
        m_job = job;
        m_count = count;
        m_running = count;
        ++m_run;
    }
    m_begun.notify_all();
}

bool ReaderThreads::ended(std::chrono::milliseconds most)
{
    std::unique_lock lock(m_mutex);
    return m_done.wait_for(lock, most, [this] { return m_running == 0; });
}

void ReaderThreads::waitForTheEnd()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_running == 0; });
}

// seen: the last run begun before the thread was made.
void ReaderThreads::serve(std::size_t index, std::uint64_t seen)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_begun.wait(lock, [&] { return m_isQuitting || (m_run != seen && index < m_count); });
        if (m_isQuitting)
            return;
        seen = m_run;
        const std::function<void(std::size_t)> *job = m_job;
        lock.unlock();
        (*job)(index);
        lock.lock();
        if (--m_running == 0)
            m_done.notify_all();
    }
}

ReaderThreads &readerThreads()
{
    static ReaderThreads threads;
    return threads;
}
