// The threads that read a table in parts: started with the first List that
// reads in parts and kept, idle, for the next. A List that started its
// threads anew would wait for each to be made, one after another, and for
// each to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    void serve(std::size_t index, std::uint64_t seen);

    std::mutex m_mutex;
    std::condition_variable m_begun;  // a run was started, or the program ends
    std::condition_variable m_done;   // a job of the run has ended
    const std::function<void(std::size_t)> *m_job = nullptr;
    std::size_t m_count = 0;          // the threads the run uses
    std::uint64_t m_run = 0;          // counts the runs started: written by start() alone
    std::size_t m_running = 0;        // jobs of the run not ended yet
    bool m_isQuitting = false;
    std::vector<std::thread> m_threads;
};

// The program's one set of them.
ReaderThreads &readerThreads();
