#include "data/readerthreads_p.h"

ReaderThreads::~ReaderThreads()
{
    m_isQuitting.store(true, std::memory_order_relaxed);
    for (std::size_t k = 0; k < m_threads.size(); ++k)
        wake(k, m_wakes[k]->run.load(std::memory_order_relaxed) + 1);
    for (std::thread &thread : m_threads)
        thread.join();
}

void ReaderThreads::wake(std::size_t index, std::uint32_t run)
{
    m_wakes[index]->run.store(run, std::memory_order_release);
    m_wakes[index]->run.notify_one();
}

void ReaderThreads::start(std::size_t count, const std::function<void(std::size_t)> *job)
{
    // Made before the run is told: a thread that cannot be had leaves the
    // ones made idle, and no job begun.
    while (m_threads.size() < count) {
        const std::size_t index = m_threads.size();
        m_wakes.push_back(std::make_unique<Wake>());
        m_wakes.back()->run.store(m_run, std::memory_order_relaxed);
        try {
            m_threads.emplace_back([this, index, word = &m_wakes.back()->run, seen = m_run] {
                serve(index, *word, seen);
            });
        } catch (...) {
            m_wakes.pop_back();
            throw;
        }
    }
    m_job = job;
    m_count = count;
    m_running.store(count, std::memory_order_relaxed);
    ++m_run;
    // The first thread wakes two more, and each of those two more: waking
    // one takes the waker some ten microseconds, and the thread that
    // starts the run has the table to look at meanwhile.
    wake(0, m_run);
}

bool ReaderThreads::ended(std::chrono::milliseconds most)
{
    std::unique_lock lock(m_mutex);
    return m_done.wait_for(lock, most, [this] { return m_running.load(std::memory_order_acquire) == 0; });
}

void ReaderThreads::waitForTheEnd()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_running.load(std::memory_order_acquire) == 0; });
}

// word: the thread's own (m_wakes may grow meanwhile); seen: the last run
// begun before the thread was made.
void ReaderThreads::serve(std::size_t index, std::atomic<std::uint32_t> &word, std::uint32_t seen)
{
    for (;;) {
        word.wait(seen, std::memory_order_acquire);
        const std::uint32_t run = word.load(std::memory_order_acquire);
        if (m_isQuitting.load(std::memory_order_relaxed))
            return;
        seen = run;
        // What start() wrote before the first wake comes down the tree.
        for (const std::size_t child : {2 * index + 1, 2 * index + 2})
            if (child < m_count)
                wake(child, run);
        (*m_job)(index);
        if (m_running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const std::lock_guard lock(m_mutex);
            m_done.notify_all();
        }
    }
}

ReaderThreads &readerThreads()
{
    static ReaderThreads threads;
    return threads;
}
