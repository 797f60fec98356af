#include "base/batch_pool.hpp"

#include <algorithm>
#include <system_error>

BatchPool::BatchPool(std::size_t max_threads)
    : max_threads_(max_threads)
{
}

BatchPool::~BatchPool()
{
    {
        std::lock_guard lock(batch_mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    std::lock_guard run_lock(run_mutex_);
    for (auto& thread : threads_)
        thread.join();
}

void BatchPool::run(std::size_t count, const std::function<void(std::size_t)>& job)
{
    if (count == 0)
        return;
    std::lock_guard run_lock(run_mutex_);
    // The caller takes a job too. A thread that cannot be made leaves more for the others.
    try {
        while (threads_.size() < std::min(max_threads_, count - 1))
            threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
    std::unique_lock lock(batch_mutex_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    if (count > 1)
        work_ready_.notify_all();
    take_jobs(lock);
    batch_done_.wait(lock, [this] { return finished_ == count_; });
    job_ = nullptr;
    count_ = 0;
}

void BatchPool::take_jobs(std::unique_lock<std::mutex>& lock)
{
    while (job_ && next_ < count_) {
        const auto index = next_++;
        const auto* job = job_;
        lock.unlock();
        try {
            (*job)(index);
        } catch (...) {
        }
        lock.lock();
        if (++finished_ == count_)
            batch_done_.notify_all();
    }
}

void BatchPool::work()
{
    std::unique_lock lock(batch_mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || (job_ && next_ < count_); });
        if (stopping_)
            return;
        take_jobs(lock);
    }
}
