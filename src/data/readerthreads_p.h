// The threads that read a table in parts: started with the first List that
// reads in parts and kept, idle, for the next. A List that started its
// threads anew would wait for each to be made, one after another, and for
// each to end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ReaderThreads {
public:
    ReaderThreads() = default;
    ~ReaderThreads();
    ReaderThreads(const ReaderThreads &) = delete;
    ReaderThreads &operator=(const ReaderThreads &) = delete;

    // job(k) for k from 0 to count - 1, each on a thread of its own, begun
    // at once. The job must outlive the run: until ended() has said so.
    // Throws std::system_error when no thread can be had, with no job begun.
    void start(std::size_t count, const std::function<void(std::size_t)> *job);
    // Whether every job of the run has ended, waiting up to `most`.
    bool ended(std::chrono::milliseconds most);
    void waitForTheEnd();

private:
    // What wakes one thread: the run it is to take part in changes (a word
    // the kernel waits on; it may wrap). Each on cache lines of its own.
    struct alignas(64) Wake {
        std::atomic<std::uint32_t> run{0};
    };

    void serve(std::size_t index, std::atomic<std::uint32_t> &word, std::uint32_t seen);
    void wake(std::size_t index, std::uint32_t run);

    std::mutex m_mutex;               // m_running's end, for m_done
    std::condition_variable m_done;   // every job of the run has ended
    const std::function<void(std::size_t)> *m_job = nullptr; // written by start() alone, before a wake
    std::size_t m_count = 0;          // the threads the run uses: likewise
    std::uint32_t m_run = 0;          // counts the runs started: likewise
    std::atomic<bool> m_isQuitting{false};
    std::atomic<std::size_t> m_running{0}; // jobs of the run not ended yet
    std::vector<std::unique_ptr<Wake>> m_wakes; // one a thread
    std::vector<std::thread> m_threads;
};

// The program's one set of them.
ReaderThreads &readerThreads();
