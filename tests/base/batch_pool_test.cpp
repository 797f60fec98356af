#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/batch_pool.hpp"

namespace {

// Two callers share one pool: every batch sees each of its jobs run exactly once, whatever
// its size against the pool's threads.
TEST(BatchPool, EveryJobOfEveryBatchRunsOnce)
{
    BatchPool pool(3);
    std::atomic<int> wrong{0};
    const auto caller = [&] {
        for (int round = 0; round < 300; ++round) {
            const std::size_t count = 1 + static_cast<std::size_t>(round % 8);
            std::vector<std::atomic<int>> runs(count);
            pool.run(count, [&](std::size_t i) { ++runs[i]; });
            for (const auto& r : runs)
                wrong += r.load() != 1;
        }
    };
    std::thread other(caller);
    caller();
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(BatchPool, ThrowingJobDoesNotStopTheBatch)
{
    BatchPool pool(2);
    std::atomic<int> ran{0};
    pool.run(5, [&](std::size_t i) {
        ++ran;
        if (i % 2 == 0)
            throw std::runtime_error("job failed");
    });
    EXPECT_EQ(ran.load(), 5);
}

} // namespace
