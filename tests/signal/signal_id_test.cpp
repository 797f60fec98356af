/*
 * Drives SignalIdGenerator with clocks the tests supply, so the outcome does not depend on real
 * time. One test walks through repeated, backward and forward readings on a single thread; the
 * other freezes the clock and lets eight threads draw from one shared generator.
 */
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "signal/signal_id.hpp"

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(SignalIds, FollowTheClockButNeverRepeatOrFallBack)
{
    // The clock's readings, one per identifier asked for.
    const std::vector<long long> readings{1000, 1000, 1000, 999, 1005, 1005, 500, 2000};
    // Each value is the larger of the clock's reading and the previous identifier plus one: 999
    // after 1002 gives 1003, 1005 after 1003 gives 1005, and 500 after 1006 gives 1007.
    const std::vector<long long> expected{1000, 1001, 1002, 1003, 1005, 1006, 1007, 2000};
    std::size_t next = 0;
    SignalIdGenerator ids([&] { return system_clock::time_point(milliseconds(readings[next++])); });
    std::vector<long long> got;
    for (std::size_t i = 0; i < readings.size(); ++i)
        got.push_back(std::stoll(ids.next()));
    EXPECT_EQ(got, expected);
}

TEST(SignalIds, ManyThreadsGetDistinctIdentifiersRisingPerThread)
{
    constexpr int THREADS = 8, EACH = 1'000'000;
    // A burst within one millisecond: the identifiers are BASE, BASE + 1, ... if none repeats.
    static constexpr std::int64_t BASE = 1718000000123;
    SignalIdGenerator ids([] { return system_clock::time_point(milliseconds(BASE)); });
    std::vector<std::atomic<std::uint8_t>> seen(THREADS * EACH);
    std::atomic<int> repeated{0}, out_of_order{0}, ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            // All start together, so that their calls overlap.
            ++ready;
            while (ready < THREADS)
                std::this_thread::yield();
            std::int64_t last = 0;
            for (int i = 0; i < EACH; ++i) {
                const auto id = ids.next_value();
                if (id <= last)
                    ++out_of_order;
                last = id;
                // An identifier below BASE gives a negative difference, which the cast turns into
                // a huge slot, so the bounds test catches it just like one past BASE + 7,999,999.
                const auto slot = static_cast<std::size_t>(id - BASE);
                if (slot >= seen.size() || seen[slot]++ != 0)
                    ++repeated;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(repeated, 0);
    EXPECT_EQ(out_of_order, 0);
}

} // namespace
