#include "base/file_releaser.hpp"

#include <algorithm>
#include <system_error>

#include "base/thread_waits.hpp"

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
    queued_.notify_all();
    room_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void FileReleaser::release(std::vector<ReplacedFile> files)
{
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const ReplacedFile& file) { return !file.held(); }),
                files.end());
    // Nothing held (a fast disk, or only new files): no thread is disturbed.
    if (threads_.empty() || files.empty())
        return; // the files go with the vector
    std::unique_lock lock(mutex_);
    // A batch larger than the whole queue goes in when the queue is empty.
    room_.wait(lock, [&] {
        return stopping_ || queue_.empty() || queue_.size() + files.size() <= capacity_;
    });
    if (stopping_)
        return;
    for (auto& file : files)
        queue_.push_back(std::move(file));
    lock.unlock();
    if (files.size() == 1)
        queued_.notify_one();
    else
        queued_.notify_all();
}

void FileReleaser::drain()
{
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return stopping_ || (queue_.empty() && releasing_ == 0); });
}

void FileReleaser::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return; // stopping, and nothing left
        auto file = std::move(queue_.front());
        queue_.pop_front();
        ++releasing_;
        lock.unlock();
        const WaitMeter meter;
        file.release();
        last_release_us_ = meter.waited_us();
        lock.lock();
        --releasing_;
        // Without callers waiting this costs no system call.
        room_.notify_all();
    }
}
