#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

#include "base/thread_waits.hpp"

// Decides how the signal writer meets its disk, from how long the files of the signals
// before waited for it. A quick disk (tmpfs, a quiet SSD): the files of a signal are written
// one after another on the caller's thread, timed together, since a pool and a releaser cost
// more than they save there. A slow one (ext4 mounted with discard, where freeing a replaced
// file's blocks waits for the device): the files after the local copy go side by side on the
// writer's pool, each timed, and the replaced files are held open and let go after the
// writer's lock on its releaser. Only time a thread waited counts (WaitMeter): a write that
// merely lost its core on a busy machine would otherwise switch a fast disk onto the pool,
// whose threads then keep the machine busier. One slow signal is as often that as a slow
// disk, so the way of writing changes only after SWITCH_AFTER signals in a row disagree
// with it, either way.
//
// plan and the written_* calls come from one thread at a time (the writer's lock);
// writes_quick from any thread.
class SlowDiskPolicy
{
public:
    // A signal whose slowest file (or release) waited this long counts as slow.
    static constexpr std::chrono::microseconds SLOW_FROM{150};
    // Below this a file, after signals written one file after another, writes count as quick.
    static constexpr long QUICK_FILE_US = 50;
    // Signals in a row that disagree with the current way before it changes.
    static constexpr int SWITCH_AFTER = 4;

    // How the next signal's files are written.
    struct Plan
    {
        bool hold_replaced = false; // replaced files held open, for the releaser
        bool side_by_side = false;  // the files after the local copy on the pool
    };

    // `slow_from` zero or below: slow from the start, for good.
    explicit SlowDiskPolicy(std::chrono::microseconds slow_from = SLOW_FROM);
    SlowDiskPolicy(const SlowDiskPolicy&) = delete;
    SlowDiskPolicy& operator=(const SlowDiskPolicy&) = delete;

    // For a signal of `files` files, the local copy among them. A single file after the local
    // copy gains nothing from the pool.
    Plan plan(std::size_t files) const;

    // What the files of the signal just written waited (not called when its local copy
    // failed), with the releaser's last release, which counts only while the disk is slow:
    // otherwise no file goes there and its figure is stale. Side by side: each file's own
    // reading, the local copy's among them; the slowest counts.
    void written_side_by_side(const std::vector<WaitReading>& files, long last_release_us);
    // One after another: one reading over all `files` of them, shared out evenly.
    void written_one_after_another(WaitReading all, std::size_t files, long last_release_us);

    // Whether the signals written lately went one file after another, the last one's files
    // in under QUICK_FILE_US each (tmpfs, a quiet SSD, not a disk that discards): a write
    // now most likely takes no longer. The webhook then handles an alert on its I/O thread.
    bool writes_quick() const
    {
        return !slow_.load(std::memory_order_relaxed) &&
               last_file_us_.load(std::memory_order_relaxed) < QUICK_FILE_US;
    }

private:
    void note(long file_us, long last_release_us);

    const long slow_from_us_;
    // whether the disk counts as slow (changed by note, read anywhere), and the last signal's
    // slowest file or its average
    std::atomic<bool> slow_;
    std::atomic<long> last_file_us_{0};
    int disagreeing_ = 0; // signals in a row whose figure disagreed with slow_
};
