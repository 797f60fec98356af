#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signal/slow_disk_policy.hpp"

namespace {

constexpr std::size_t FILES = 6; // the local copy, Common Files, four terminals

// What the disk did with the files of one signal, and the releaser's last release.
struct Disk
{
    std::vector<WaitReading> files;
    long release_us = 0;
};

Disk every_file(long us, bool waited, long release_us = 0)
{
    return {std::vector<WaitReading>(FILES, WaitReading{us, waited}), release_us};
}

// One file waited that long; the others were quick.
Disk one_file(long us)
{
    auto disk = every_file(5, false);
    disk.files[3] = {us, true};
    return disk;
}

const Disk QUICK = every_file(10, false);              // tmpfs
const Disk SLOW = every_file(400, true);               // a discarding ext4
const Disk PREEMPTED = every_file(400, false);         // quick writes that lost their core
const Disk RELEASE_WAITS = every_file(10, false, 900); // cheap renames, slow frees

// Writes one signal as the writer does: asks for the plan, then reports the files as the
// plan had them timed (each on its own side by side, all together one after another).
void write(SlowDiskPolicy& policy, const Disk& disk)
{
    if (policy.plan(disk.files.size()).side_by_side) {
        policy.written_side_by_side(disk.files, disk.release_us);
        return;
    }
    WaitReading all;
    for (const auto& file : disk.files) {
        all.elapsed_us += file.elapsed_us;
        all.waited = all.waited || file.waited;
    }
    policy.written_one_after_another(all, disk.files.size(), disk.release_us);
}

// How the policy has the next signal written.
namespace Way {
constexpr const char* Quick = "one thread, writes quick";
constexpr const char* OneThread = "one thread, not quick";
constexpr const char* Pool = "pool, replaced files held";
} // namespace Way

std::string way_of(const SlowDiskPolicy& policy)
{
    const auto plan = policy.plan(FILES);
    EXPECT_EQ(plan.hold_replaced, plan.side_by_side);
    if (plan.side_by_side) {
        EXPECT_FALSE(policy.writes_quick());
        return Way::Pool;
    }
    return policy.writes_quick() ? Way::Quick : Way::OneThread;
}

struct Step
{
    Disk disk;
    const char* after;
};

struct Case
{
    const char* name;
    std::chrono::microseconds slow_from;
    std::vector<Step> steps;
};

std::vector<Step> repeat(const Disk& disk, int times, const char* after)
{
    return std::vector<Step>(static_cast<std::size_t>(times), Step{disk, after});
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr auto FROM = SlowDiskPolicy::SLOW_FROM;
constexpr int N = SlowDiskPolicy::SWITCH_AFTER;

std::vector<Step> to_the_pool()
{
    return repeat(SLOW, N - 1, Way::OneThread) + repeat(SLOW, 1, Way::Pool);
}

TEST(SlowDiskPolicy, SwitchesOnlyAfterSignalsInARowDisagree)
{
    const std::vector<Case> cases{
        {"a quick disk stays on one thread", FROM, repeat(QUICK, 2 * N, Way::Quick)},
        {"a preempted quick write is not slow", FROM, repeat(PREEMPTED, 2 * N, Way::Quick)},
        {"preempted writes on the pool are quick ones", FROM,
         to_the_pool() + repeat(PREEMPTED, N - 1, Way::Pool) + repeat(PREEMPTED, 1, Way::Quick)},
        {"N slow signals switch to the pool", FROM, to_the_pool()},
        {"a quick signal among slow ones starts the count again", FROM,
         repeat(SLOW, N - 1, Way::OneThread) + repeat(QUICK, 1, Way::Quick) +
             repeat(SLOW, N - 1, Way::OneThread) + repeat(SLOW, 1, Way::Pool)},
        {"the way back needs N quick signals", FROM,
         to_the_pool() + repeat(QUICK, N - 1, Way::Pool) + repeat(QUICK, 1, Way::Quick)},
        {"a slow signal on the way back starts the count again", FROM,
         to_the_pool() + repeat(QUICK, N - 1, Way::Pool) + repeat(SLOW, 1, Way::Pool) +
             repeat(QUICK, N - 1, Way::Pool) + repeat(QUICK, 1, Way::Quick)},
        {"a slow release keeps the disk on the pool", FROM,
         to_the_pool() + repeat(RELEASE_WAITS, 2 * N, Way::Pool)},
        {"a release is stale while on one thread", FROM, repeat(RELEASE_WAITS, 2 * N, Way::Quick)},
        {"one thread shares one slow file out over the six", FROM,
         repeat(one_file(6 * 140), 2 * N, Way::OneThread)},
        {"on the pool the slowest file counts", FROM,
         to_the_pool() + repeat(one_file(FROM.count()), 2 * N, Way::Pool)},
        {"a wait of the threshold is slow", FROM,
         repeat(every_file(FROM.count(), true), N - 1, Way::OneThread) +
             repeat(every_file(FROM.count(), true), 1, Way::Pool)},
        {"just under the threshold is not slow", FROM,
         repeat(every_file(FROM.count() - 1, true), 2 * N, Way::OneThread)},
        {"quick is under 50 us a file", FROM,
         repeat(every_file(SlowDiskPolicy::QUICK_FILE_US - 1, true), 1, Way::Quick) +
             repeat(every_file(SlowDiskPolicy::QUICK_FILE_US, true), 1, Way::OneThread) +
             repeat(every_file(SlowDiskPolicy::QUICK_FILE_US - 1, true), 1, Way::Quick)},
        {"a threshold of zero is the pool from the start, for good", std::chrono::microseconds(0),
         repeat(QUICK, 2 * N, Way::Pool)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlowDiskPolicy policy(c.slow_from);
        EXPECT_EQ(way_of(policy), c.slow_from.count() > 0 ? Way::Quick : Way::Pool)
            << "before the first signal";
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            write(policy, c.steps[i].disk);
            const auto way = way_of(policy);
            EXPECT_EQ(way, c.steps[i].after) << "after signal " << i + 1;
            if (way != c.steps[i].after)
                break; // the next row
        }
    }
}

// With one file beside the local copy a pool only adds its hand-over; the replaced files are
// still held while the disk is slow.
TEST(SlowDiskPolicy, ASingleFileBesideTheLocalCopyStaysOnTheCallersThread)
{
    const SlowDiskPolicy policy(std::chrono::microseconds(0));
    EXPECT_FALSE(policy.plan(2).side_by_side);
    EXPECT_TRUE(policy.plan(2).hold_replaced);
    EXPECT_TRUE(policy.plan(3).side_by_side);
}

} // namespace
