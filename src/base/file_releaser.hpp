#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file_io.hpp"

// Lets go of replaced files on threads of its own, so that freeing their blocks (which can
// wait for the disk) stays off the path that answers a request. Several threads keep the
// disk busy while one of them waits to be scheduled again. At most `capacity` files wait; a
// caller that finds no room waits for it, so a disk slower than the load slows the callers
// down rather than piling up open files. Without threads (none could be made) every file is
// let go at once, on the caller's thread.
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
