#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/start_gate.hpp"
#include "webhook/rate_limiter.hpp"

namespace {

// A limiter whose clock the test moves by hand.
class RateLimiterFixture : public ::testing::Test
{
protected:
    double now_ = 1'000'000.0;
    RateLimiter limiter_{60, 60, 300, [this] { return now_; }};

    void admit(const std::string& who, int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(limiter_.is_allowed(who).allowed) << "request " << i + 1;
    }
};

TEST_F(RateLimiterFixture, SixtyFirstRequestBlocksForBlockTime)
{
    admit("a", 60);
    EXPECT_EQ(limiter_.get_stats("a").requests_in_window, 60);
    const auto refused = limiter_.is_allowed("a");
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.wait_seconds, 300);
    EXPECT_EQ(limiter_.get_stats("a").requests_in_window, 60) << "refused request not recorded";
}

TEST_F(RateLimiterFixture, BlockedAddressIsToldTheWholeSecondsLeft)
{
    admit("a", 60);
    limiter_.is_allowed("a");
    now_ += 120.7;
    EXPECT_EQ(limiter_.is_allowed("a").wait_seconds, 179);
    now_ += 179.0 - 0.2; // 299.5 s into the block
    const auto last = limiter_.is_allowed("a");
    EXPECT_FALSE(last.allowed);
    EXPECT_EQ(last.wait_seconds, 0);
    now_ += 0.5;
    EXPECT_TRUE(limiter_.is_allowed("a").allowed) << "old times aged out during the block";
}

TEST_F(RateLimiterFixture, WindowSlidesAndAgesTimesAtExactlyTheWindow)
{
    admit("a", 30);
    now_ += 30;
    admit("a", 30);
    now_ += 30; // the first thirty are now exactly 60 s old
    EXPECT_EQ(limiter_.get_stats("a").requests_in_window, 30);
    admit("a", 30);
    EXPECT_FALSE(limiter_.is_allowed("a").allowed);
}

TEST_F(RateLimiterFixture, AddressesAreCountedSeparately)
{
    admit("a", 60);
    EXPECT_FALSE(limiter_.is_allowed("a").allowed);
    EXPECT_TRUE(limiter_.is_allowed("b").allowed);
    EXPECT_EQ(limiter_.get_stats("b").requests_in_window, 1);
}

TEST_F(RateLimiterFixture, StatsReportBlockUntilItEndsWithoutNewRequests)
{
    admit("a", 60);
    limiter_.is_allowed("a");
    auto stats = limiter_.get_stats("a");
    EXPECT_TRUE(stats.is_blocked);
    EXPECT_EQ(stats.block_remaining, 300);
    EXPECT_EQ(stats.max_requests, 60);
    EXPECT_EQ(stats.window_seconds, 60);
    now_ += 301;
    stats = limiter_.get_stats("a");
    EXPECT_FALSE(stats.is_blocked);
    EXPECT_EQ(stats.block_remaining, 0);
    EXPECT_EQ(stats.requests_in_window, 0);
}

TEST_F(RateLimiterFixture, ForgetsAnAddressOnceItsWindowIsEmptyAndItsBlockHasEnded)
{
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(limiter_.is_allowed("10.0.0." + std::to_string(i)).allowed);
    admit("blocked", 60);
    EXPECT_FALSE(limiter_.is_allowed("blocked").allowed);
    EXPECT_EQ(limiter_.tracked_addresses(), 1001u);

    now_ += 60; // every window is empty, the block runs on
    EXPECT_EQ(limiter_.get_stats("10.0.0.1").requests_in_window, 0);
    EXPECT_EQ(limiter_.tracked_addresses(), 1u);
    auto stats = limiter_.get_stats("blocked");
    EXPECT_TRUE(stats.is_blocked);
    EXPECT_EQ(stats.block_remaining, 240);
    EXPECT_EQ(limiter_.is_allowed("blocked").wait_seconds, 240);

    now_ += 240; // the block is over
    stats = limiter_.get_stats("blocked");
    EXPECT_FALSE(stats.is_blocked);
    EXPECT_EQ(stats.block_remaining, 0);
    EXPECT_EQ(limiter_.tracked_addresses(), 0u);
    EXPECT_TRUE(limiter_.is_allowed("blocked").allowed) << "a forgotten address starts afresh";
    EXPECT_EQ(limiter_.get_stats("blocked").requests_in_window, 1);
}

// Threads released together on a latch make many calls each, round after round. The clock
// holds a caller until another one arrives (or a thousand spins pass), so that without
// the lock two calls leave it together and race on the same entry; with the lock nobody can
// arrive and the spin runs out. Without the lock, admissions are lost or doubled, or the maps
// break.
TEST(RateLimiterConcurrency, AdmitsExactlyTheLimitUnderContention)
{
    constexpr int THREADS = 8;
    constexpr int CALLS = 500;
    constexpr int LIMIT = THREADS * CALLS / 2; // half admitted, half refused while blocked
    constexpr int ROUNDS = 40;
    // Enough overlapping rounds to trust the count; more only add time, and under Wine on a
    // busy machine every contended lock is a round trip to its server.
    constexpr int ENOUGH_INTERLEAVED = 3;
    constexpr int SPINS = 1000;
    int interleaved_rounds = 0;
    for (int round = 0; round < ROUNDS && interleaved_rounds < ENOUGH_INTERLEAVED; ++round) {
        std::atomic<int> arrivals{0};
        RateLimiter limiter(LIMIT, 60, 300, [&arrivals] {
            // Callers pair up: the first of a pair waits, the second lets both go.
            const int mine = arrivals++;
            for (int i = 0; mine % 2 == 0 && i < SPINS && arrivals.load() == mine + 1; ++i) {
            }
            return 5.0;
        });
        StartGate start(THREADS);
        std::atomic<int> allowed{0};
        std::atomic<int> ticket{0};
        std::atomic<bool> interleaved{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&] {
                start.arrive_and_wait();
                int last = -1;
                for (int i = 0; i < CALLS; ++i) {
                    allowed += limiter.is_allowed("shared").allowed ? 1 : 0;
                    const int mine = ticket++;
                    if (last >= 0 && mine != last + 1)
                        interleaved = true; // another thread's call finished in between
                    last = mine;
                }
            });
        for (auto& t : threads)
            t.join();
        ASSERT_EQ(allowed.load(), LIMIT) << "round " << round;
        ASSERT_EQ(limiter.get_stats("shared").requests_in_window, LIMIT) << "round " << round;
        ASSERT_TRUE(limiter.get_stats("shared").is_blocked) << "round " << round;
        interleaved_rounds += interleaved ? 1 : 0;
    }
    // Without overlapping calls this test would prove nothing.
    EXPECT_GT(interleaved_rounds, 0);
}

} // namespace
