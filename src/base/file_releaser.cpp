#include "base/file_releaser.hpp"

#include <chrono>
#include <system_error>

FileReleaser::FileReleaser(std::size_t capacity, std::size_t threads)
    : capacity_(capacity == 0 ? 1 : capacity)
{
    try {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
    }
}

FileReleaser::~FileReleaser()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void FileReleaser::release(std::vector<ReplacedFile> files)
{
    if (threads_.empty())
        return; // the files go with the vector
    std::unique_lock lock(mutex_);
    // A batch larger than the whole queue goes in when the queue is empty.
    changed_.wait(lock, [&] {
        return stopping_ || queue_.empty() || queue_.size() + files.size() <= capacity_;
    });
    if (stopping_)
        return;
    for (auto& file : files)
        if (file.held())
            queue_.push_back(std::move(file));
    lock.unlock();
    changed_.notify_all();
}

void FileReleaser::drain()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || (queue_.empty() && releasing_ == 0); });
}

void FileReleaser::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return; // stopping, and nothing left
        auto file = std::move(queue_.front());
        queue_.pop_front();
        ++releasing_;
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        file.release();
        last_release_us_ = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
        lock.lock();
        --releasing_;
        changed_.notify_all();
    }
}
