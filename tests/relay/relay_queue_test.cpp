// The relay under load: a slave that never answers ties up a bounded number of requests and
// no threads, the others still get every alert, and drops are reported once a minute.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/loopback_instances.hpp"

namespace {

using namespace loopback;

std::size_t thread_count()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

class RelayQueueTest : public testing::Test
{
protected:
    RelayQueueTest()
    {
        settings.config_file = dir / MULTI_ACCOUNT_FILE;
        // Only the end of the test ends the requests to a silent slave.
        settings.http.connect_timeout = 120s;
        settings.http.answer_timeout = 120s;
        settings.now = [this] {
            return std::chrono::steady_clock::time_point(
                std::chrono::seconds(clock_seconds.load()));
        };
    }

    void forward(int n)
    {
        for (int i = 0; i < n; ++i)
            relay->forward("Close@" + std::to_string(++alerts), RelayChain{});
    }

    TempDir dir;
    ConsoleText out;
    ConsoleLog console{out};
    std::atomic<long long> clock_seconds{1000};
    SlaveRelaySettings settings;
    std::unique_ptr<SlaveRelay> relay;
    int alerts = 0;
};

TEST_F(RelayQueueTest, SilentSlaveCostsNoThreadsAndOthersGetEveryAlert)
{
    SilentSlave silent;
    CountingSlave healthy;
    relay = std::make_unique<SlaveRelay>(settings, console);
    relay->add_row(local_url(silent.port()));
    relay->add_row(local_url(healthy.port()));

    const auto before = thread_count();
    auto most = before;
    // In steps the healthy slave can follow: its own queue never fills.
    while (alerts < 2000) {
        forward(50);
        ASSERT_TRUE(eventually(
            [&] {
                most = std::max(most, thread_count());
                return healthy.received_count() == static_cast<std::size_t>(alerts);
            },
            GENEROUS))
            << healthy.received_count() << " of " << alerts;
    }
    // The relay's thread and the slaves' are counted in `before`.
    EXPECT_LE(most, before) << before;

    // 4 in flight and 100 waiting; of the others, the first drop is told at once and the
    // rest with the next drop a minute later.
    EXPECT_EQ(out.count("queue full"), 1u) << out.text();
    clock_seconds += 61;
    forward(1);
    ASSERT_TRUE(eventually([&] { return healthy.received_count() == 2001u; }, GENEROUS));
    EXPECT_TRUE(
        out.contains("...: queue full, " + std::to_string(2001 - 104 - 1) + " alerts dropped"))
        << out.text();
}

TEST_F(RelayQueueTest, DropsAreReportedOncePerMinutePerSlave)
{
    SilentSlave first;
    SilentSlave second;
    relay = std::make_unique<SlaveRelay>(settings, console);
    relay->add_row(local_url(first.port()));
    relay->add_row(local_url(second.port()));
    const auto line_of = [](const SilentSlave& slave) {
        return "❌ Failed to forward to " + relay_address(local_url(slave.port())).substr(0, 30) +
               "...: queue full, ";
    };
    const auto first_line = line_of(first);
    const auto second_line = line_of(second);
    // The window hears of each drop the console reports.
    std::mutex told_mutex; // guards told
    std::vector<std::string> told;
    relay->set_on_relayed([&](const std::string& address, bool ok, const std::string& text) {
        std::lock_guard lock(told_mutex);
        if (!ok && text.starts_with("queue full"))
            told.push_back(address + " " + text);
    });

    forward(104 + 6);
    {
        std::lock_guard lock(told_mutex);
        EXPECT_EQ(told,
                  (std::vector<std::string>{
                      relay_address(local_url(first.port())) + " queue full, 1 alert dropped",
                      relay_address(local_url(second.port())) + " queue full, 1 alert dropped"}));
    }
    EXPECT_EQ(out.count(first_line + "1 alert dropped"), 1u) << out.text();
    EXPECT_EQ(out.count(second_line + "1 alert dropped"), 1u) << out.text();
    EXPECT_EQ(out.count("queue full"), 2u);

    clock_seconds += 59;
    forward(1);
    EXPECT_EQ(out.count("queue full"), 2u) << out.text();

    clock_seconds += 1;
    forward(1);
    // The five silent drops of the first minute and the two since.
    EXPECT_EQ(out.count(first_line + "7 alerts dropped"), 1u) << out.text();
    EXPECT_EQ(out.count(second_line + "7 alerts dropped"), 1u) << out.text();
    EXPECT_EQ(out.count("queue full"), 4u);
    relay->set_on_relayed({});
}

} // namespace
