#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/take_turns.hpp"
#include "support/wait.hpp"

namespace {

// Every piece runs once, never two at once, and before its caller returns.
TEST(TakeTurns, RunsEachPieceOnceAndOneAtATime)
{
    TakeTurns turns(3);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> runs{0};
    std::atomic<int> not_done_at_return{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                bool done = false;
                turns.run([&] {
                    if (inside.fetch_add(1) != 0)
                        ++overlaps;
                    ++runs;
                    done = true;
                    inside.fetch_sub(1);
                });
                if (!done)
                    ++not_done_at_return;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(runs.load(), 8 * 2000);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(not_done_at_return.load(), 0);
    EXPECT_EQ(turns.waiting(), 0u);
}

// The thread at work runs the queue in order, and after its share passes the turn on,
// so that its own caller gets its answer.
TEST(TakeTurns, RunsTheQueueInOrderThenHandsOver)
{
    TakeTurns turns(1);
    std::promise<void> open_gate;
    auto gate = open_gate.get_future().share();
    std::vector<std::string> order;
    std::vector<std::thread::id> ran_on(4);
    std::vector<std::thread::id> caller(4);
    const auto piece = [&](int i) {
        return [&, i] {
            if (i == 0)
                gate.wait();
            order.push_back(std::string(1, static_cast<char>('A' + i)));
            ran_on[static_cast<std::size_t>(i)] = std::this_thread::get_id();
        };
    };
    std::atomic<bool> first_at_work{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        caller[0] = std::this_thread::get_id();
        turns.run([&, work = piece(0)] {
            first_at_work = true;
            work();
        });
    });
    EXPECT_TRUE(eventually([&] { return first_at_work.load(); }));
    for (int i = 1; i < 4; ++i) {
        threads.emplace_back([&, i] {
            caller[static_cast<std::size_t>(i)] = std::this_thread::get_id();
            turns.run(piece(i));
        });
        EXPECT_TRUE(eventually([&] { return turns.waiting() == static_cast<std::size_t>(i); }));
    }
    open_gate.set_value();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(ran_on[0], caller[0]);
    EXPECT_EQ(ran_on[1], caller[0]); // A's share of others
    EXPECT_EQ(ran_on[2], caller[2]); // handed over to C
    EXPECT_EQ(ran_on[3], caller[2]);
}

TEST(TakeTurns, ThrowingPieceLeavesTheTurnsWorking)
{
    TakeTurns turns;
    turns.run([] { throw std::runtime_error("lost"); });
    bool ran = false;
    turns.run([&] { ran = true; });
    EXPECT_TRUE(ran);
}

} // namespace
