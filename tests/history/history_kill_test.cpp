// The headless server killed (SIGKILL) in the middle of a burst of alerts: every alert
// whose 200 reply came more than a second (one batch) before the kill is in the history,
// and the file opens clean at the next start.
#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "history/history_query.hpp"
#include "history/history_store.hpp"
#include "support/child_process.hpp"
#include "support/http_test_client.hpp"
#include "support/probe_listener.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ALERTS = 2000;
// One sender: the burst then lasts longer than the second it is killed after.
constexpr int SENDERS = 1;
constexpr std::size_t MARK = 100;
// Below the rate limit of 60 a minute for one address.
constexpr int PER_ADDRESS = 50;

struct Reply
{
    int n;
    Clock::time_point at;
};

TEST(HistoryKill, AlertsRepliedToBeforeTheLastBatchSurviveAKill)
{
    TempDir dir;
    ProbeListener probe;
    const auto port = closed_port();
    ChildProcess velquor(VELQUOR_BINARY,
                         {"--headless", "--port", std::to_string(port), "--probe",
                          "127.0.0.1:" + std::to_string(probe.port()), "--allow-private",
                          "--files-dir", (dir / "t1").string()},
                         dir.path(),
                         {{"APPDATA", (dir / "appdata").string()}, {"VELQUOR_PROBE", ""}});
    ASSERT_TRUE(eventually([&] { return http_request(port, "GET", "/ping").status == 200; }))
        << velquor.out() << velquor.err();

    std::mutex replies_mutex; // guards replies
    std::vector<Reply> replies;
    std::atomic<int> next{0};
    std::atomic<bool> killed{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < SENDERS; ++t)
        senders.emplace_back([&] {
            for (int n = next++; n < ALERTS && !killed; n = next++) {
                const auto source = "127.1." + std::to_string(n / PER_ADDRESS / 250) + "." +
                                    std::to_string(n / PER_ADDRESS % 250 + 1);
                const auto res =
                    http_request(port, "POST", "/webhook", "Close@burst" + std::to_string(n),
                                 "text/plain", source, std::chrono::seconds(5));
                if (res.status == 200) {
                    std::lock_guard lock(replies_mutex);
                    replies.push_back({n, Clock::now()});
                }
            }
        });
    const auto replied = [&] {
        std::lock_guard lock(replies_mutex);
        return replies.size();
    };
    // Killed a little more than a second after the MARKth reply, while the burst goes on
    // (or just after it, on a machine fast enough to send it all by then).
    ASSERT_TRUE(eventually([&] { return replied() >= MARK; }, std::chrono::seconds(60)));
    const auto mark = [&] {
        std::lock_guard lock(replies_mutex);
        return replies[MARK - 1].at;
    }();
    eventually([&] { return Clock::now() > mark + std::chrono::milliseconds(1200); },
               std::chrono::seconds(30));
    velquor.send_signal(SIGKILL);
    const auto kill_at = Clock::now();
    killed = true;
    for (auto& sender : senders)
        sender.join();
    velquor.wait();

    std::set<int> must_survive;
    {
        std::lock_guard lock(replies_mutex);
        for (const auto& reply : replies)
            if (reply.at < kill_at - std::chrono::seconds(1))
                must_survive.insert(reply.n);
    }
    ASSERT_GE(must_survive.size(), MARK);
    RecordProperty("replied", static_cast<int>(replied()));
    RecordProperty("replied_a_second_before_the_kill", static_cast<int>(must_survive.size()));

    // The next start finds the file sound: opened as it is, not moved aside.
    {
        HistoryStore store;
        const auto opened = store.open(dir / HISTORY_FILE);
        ASSERT_EQ(opened.outcome, HistoryStore::OpenOutcome::Opened) << opened.error;
    }
    std::string error;
    auto query = HistoryQuery::open(dir / HISTORY_FILE, &error);
    ASSERT_TRUE(query) << error;
    std::set<int> stored;
    for (const auto& entry : query->latest(ALERTS + 10)) {
        EXPECT_EQ(entry.alert.source, AlertSource::Webhook);
        stored.insert(std::stoi(entry.alert.signal.close_comment.substr(5)));
    }
    int replied_not_stored = 0;
    {
        std::lock_guard lock(replies_mutex);
        for (const auto& reply : replies)
            replied_not_stored += stored.count(reply.n) ? 0 : 1;
    }
    RecordProperty("replied_in_the_last_second_and_lost", replied_not_stored);
    std::vector<int> lost;
    for (const int n : must_survive)
        if (!stored.count(n))
            lost.push_back(n);
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << must_survive.size()
                              << " alerts replied to a second before the kill are missing";
}

} // namespace
