#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Fork-join for one batch at a time, the caller joining in (a parallel for): run() hands out
// the jobs in index order, one at a time to whichever thread is free (self-scheduling), to
// the pool's threads and to the caller's own, and returns when every job has returned.
// Batches run one at a time; a second caller waits for the first batch to end. Threads are
// made when a batch first needs them, up to max_threads, and joined by the destructor. The
// signal writer puts one signal's files on it while its disk is slow (SlowDiskPolicy).
class BatchPool
{
public:
    explicit BatchPool(std::size_t max_threads);
    ~BatchPool();
    BatchPool(const BatchPool&) = delete;
    BatchPool& operator=(const BatchPool&) = delete;

    // Calls job(i) once for every i in [0, count). A job must not throw (what it throws is
    // dropped).
    void run(std::size_t count, const std::function<void(std::size_t)>& job);

private:
    void work();
    // Takes and runs jobs of the current batch until none is left to take; lock held on entry
    // and on return.
    void take_jobs(std::unique_lock<std::mutex>& lock);

    const std::size_t max_threads_;

    // one batch at a time; guards threads_
    std::mutex run_mutex_;
    std::vector<std::thread> threads_;

    // guards the batch fields and stopping_
    std::mutex batch_mutex_;
    std::condition_variable work_ready_;
    std::condition_variable batch_done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
    bool stopping_ = false;
};
