#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file_io.hpp"

// Deferred close on a bounded producer-consumer queue: lets go of replaced files (the last
// descriptor of a file renamed over) on threads of its own, so that freeing their blocks,
// which waits for the device on ext4 mounted with discard, stays off the path that answers a
// request. Several consumer threads keep the disk busy while one of them waits to be
// scheduled again. At most `capacity` files wait; a caller that finds no room waits for it
// (back-pressure), so a disk slower than the load slows the callers down rather than piling
// up open files. Without threads (none could be made) every file is let go at once, on the
// caller's thread.
class FileReleaser
{
public:
    explicit FileReleaser(std::size_t capacity = 64, std::size_t threads = 3);
    ~FileReleaser(); // lets go of what is left
    FileReleaser(const FileReleaser&) = delete;
    FileReleaser& operator=(const FileReleaser&) = delete;

    void release(std::vector<ReplacedFile> files);
    // Returns once every file given so far has been let go.
    void drain();
    // How long letting go of the last file kept its thread waiting, in microseconds: what
    // holding it saved the caller. 0 when it did not wait (time lost to other threads on a
    // busy machine is not the disk's).
    long last_release_us() const { return last_release_us_.load(); }

private:
    void run();

    const std::size_t capacity_;
    std::atomic<long> last_release_us_{0};

    // guards queue_, releasing_ and stopping_
    std::mutex mutex_;
    std::condition_variable queued_; // a file to let go, or stopping: for the threads
    std::condition_variable room_;   // room in the queue, or all let go: for callers
    std::deque<ReplacedFile> queue_;
    std::size_t releasing_ = 0; // taken from the queue, not yet let go
    bool stopping_ = false;

    std::vector<std::thread> threads_;
};
