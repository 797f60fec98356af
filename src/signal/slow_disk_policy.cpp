#include "signal/slow_disk_policy.hpp"

#include <algorithm>

SlowDiskPolicy::SlowDiskPolicy(std::chrono::microseconds slow_from)
    : slow_from_us_(static_cast<long>(slow_from.count()))
    , slow_(slow_from_us_ <= 0)
{
}

SlowDiskPolicy::Plan SlowDiskPolicy::plan(std::size_t files) const
{
    const bool slow = slow_.load(std::memory_order_relaxed);
    return Plan{slow, slow && files > 2};
}

void SlowDiskPolicy::written_side_by_side(const std::vector<WaitReading>& files,
                                          long last_release_us)
{
    long slowest = 0;
    for (const auto& file : files)
        slowest = std::max(slowest, file.waited_us());
    note(slowest, last_release_us);
}

void SlowDiskPolicy::written_one_after_another(WaitReading all, std::size_t files,
                                               long last_release_us)
{
    note(all.waited_us() / static_cast<long>(std::max<std::size_t>(files, 1)), last_release_us);
}

void SlowDiskPolicy::note(long file_us, long last_release_us)
{
    const bool slow = slow_.load(std::memory_order_relaxed);
    // The release time keeps a discarding disk slow after the rename itself has become cheap.
    const long slowest = slow ? std::max(file_us, last_release_us) : file_us;
    last_file_us_.store(slowest, std::memory_order_relaxed);
    const bool looked_slow = slowest >= slow_from_us_;
    if (looked_slow == slow) {
        disagreeing_ = 0;
    } else if (++disagreeing_ >= SWITCH_AFTER) {
        slow_.store(looked_slow, std::memory_order_relaxed);
        disagreeing_ = 0;
    }
}
