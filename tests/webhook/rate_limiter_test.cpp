#include "webhook/rate_limiter.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

TEST(RateLimiterConcurrency, AdmitsExactlyTheLimitUnderContention)
{
    RateLimiter limiter(60, 60, 300, [] { return 5.0; });
    std::atomic<int> allowed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                allowed += limiter.is_allowed("shared").allowed ? 1 : 0;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(allowed.load(), 60);
    EXPECT_EQ(limiter.get_stats("shared").requests_in_window, 60);
}

} // namespace
