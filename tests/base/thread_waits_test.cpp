#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/thread_waits.hpp"

namespace {

void spin_for(std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// A wait is the system's doing and counts; work that only took long does not, where the
// system tells the two apart.
TEST(WaitMeter, CountsWaitingNotWorking)
{
    const WaitMeter slept;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_GE(slept.waited_us(), 3000);

    const WaitMeter busy;
    spin_for(std::chrono::milliseconds(3));
#if defined(__linux__)
    EXPECT_EQ(busy.waited_us(), 0);
#else
    EXPECT_GE(busy.waited_us(), 3000);
#endif
}

} // namespace
