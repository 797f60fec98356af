#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/hub_observer.hpp"
#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "history/history_query.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "webhook/rate_limiter.hpp"

namespace fs = std::filesystem;

namespace {

// An observer that calls back into the hub, as a Telegram or scanner observer may: the hub
// must not hold its own lock around the call.
class CallingBack : public HubObserver
{
public:
    explicit CallingBack(SignalHub& hub)
        : hub_(hub)
    {
    }
    void alert_logged(const AlertRow&) override { call_back(); }
    void feedback_received(const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&) override
    {
        call_back();
    }
    int calls = 0;

private:
    void call_back()
    {
        hub_.set_telegram_forwarder(nullptr);
        hub_.tg_forward_alert("x");
        ++calls;
    }
    SignalHub& hub_;
};

class SignalHubTest : public ::testing::Test
{
protected:
    HubSettings settings()
    {
        HubSettings s;
        s.folders = SignalFolders{dir.path(), {}};
        s.relay.config_file = dir.path() / "slaves.json";
        return s;
    }

    TempDir dir;
    std::ostringstream out;
    ConsoleLog console{out};
    AppLogger logger;
    RateLimiter limiter;
    SignalHub hub{settings(), limiter, console, logger};
};

TEST_F(SignalHubTest, ObserverMayCallBackIntoTheHub)
{
    CallingBack observer(hub);
    hub.set_observer(&observer);
    ParsedSignal signal;
    signal.symbol = "EURUSD";
    hub.log_alert_v3(signal, {});
    hub._update_alert_status("1", "OK", "done", "42", "B");
    hub.set_observer(nullptr);
    EXPECT_EQ(observer.calls, 2);
    hub.log_alert_v3(signal, {});
    EXPECT_EQ(observer.calls, 2);
}

TEST_F(SignalHubTest, AlertCountIsTheLogsAndClearResetsIt)
{
    hub.count_alert();
    hub.count_alert();
    EXPECT_EQ(hub.status_figures().alert_count, 2);
    hub.alert_log().clear();
    EXPECT_EQ(hub.status_figures().alert_count, 0);
}

// Holds a request thread inside the Telegram forwarder until released. The state is the
// test's: the forwarder itself goes with the request's last reference.
struct Hold
{
    std::promise<void> inside;
    std::promise<void> release;
    std::atomic<bool> finished{false};
};

class HeldForwarder : public AlertForwarder
{
public:
    explicit HeldForwarder(Hold& hold)
        : hold_(hold)
    {
    }
    int forward(const std::string&, const RelayChain&) override
    {
        hold_.inside.set_value();
        hold_.release.get_future().wait();
        hold_.finished = true;
        return 1;
    }

private:
    Hold& hold_;
};

TEST_F(SignalHubTest, TelegramGoesOnlyAfterForwardsInFlightHaveEnded)
{
    Hold forwarder;
    hub.set_telegram_forwarder(std::make_unique<HeldForwarder>(forwarder));
    auto inside = forwarder.inside.get_future();
    std::thread request([this] { hub.tg_forward_alert("Open@buy@1\nXAUUSD"); });
    inside.wait();

    std::atomic<bool> closed{false};
    bool finished_when_closed = false;
    std::thread closer([&] {
        hub.close_telegram();
        finished_when_closed = forwarder.finished;
        closed = true;
    });
    // The service must not go while the request is inside it.
    EXPECT_FALSE(eventually([&] { return closed.load(); }, std::chrono::milliseconds(300)));
    forwarder.release.set_value();
    closer.join();
    request.join();
    EXPECT_TRUE(finished_when_closed);
}

// Hands every alert to as many slaves as it says.
class FixedForwarder : public AlertForwarder
{
public:
    explicit FixedForwarder(int destinations)
        : destinations_(destinations)
    {
    }
    int forward(const std::string&, const RelayChain&) override { return destinations_; }

private:
    int destinations_;
};

TEST_F(SignalHubTest, AcceptedAlertsAndTheirReportsReachTheHistory)
{
    auto s = settings();
    s.history.days = 90;
    s.history.file = dir / "velquor_history.sqlite3";
    s.extra_files_dirs = {(dir / "t1").string()};
    s.first_scan_delay = std::chrono::milliseconds(0);
    SignalHub history_hub(s, limiter, console, logger);
    history_hub.set_slave_forwarder(std::make_unique<FixedForwarder>(2));
    history_hub.start();

    HttpRequest post{"POST",
                     "/webhook",
                     "",
                     "text/plain",
                     "",
                     "",
                     "198.51.100.4",
                     "Open@buy@0.01@first\nxauusd"};
    post.body = "Open@buy@0.01@first\nxauusd";
    const auto direct = history_hub.service().handle(post);
    ASSERT_EQ(direct.status, 200) << direct.body;
    ASSERT_NE(direct.body.find("\"terminals_count\":1"), std::string::npos) << direct.body;
    // From a master: its relay chain names it.
    post.velquor_via = "0123456789abcdef";
    post.peer_address = "198.51.100.9";
    post.body = "Close@first";
    const auto relayed = history_hub.service().handle(post);
    ASSERT_EQ(relayed.status, 200) << relayed.body;

    ASSERT_TRUE(history_hub.history().flush(std::chrono::seconds(30)));
    std::string error;
    auto query = HistoryQuery::open(dir / "velquor_history.sqlite3", &error);
    ASSERT_TRUE(query) << error;
    auto rows = query->latest(10);
    ASSERT_EQ(rows.size(), 2u);
    const auto& master = rows[0].alert;
    const auto& tradingview = rows[1].alert;
    EXPECT_EQ(tradingview.source, AlertSource::Webhook);
    EXPECT_EQ(tradingview.sender, "198.51.100.4");
    EXPECT_EQ(tradingview.raw_text, "Open@buy@0.01@first\nxauusd");
    EXPECT_EQ(tradingview.signal.open_action, "BUY");
    EXPECT_EQ(tradingview.terminals, 1); // t1, as the reply said
    EXPECT_EQ(tradingview.relayed, 2);
    EXPECT_EQ(tradingview.forwarded, 0);
    EXPECT_EQ(master.source, AlertSource::Relay);
    EXPECT_EQ(master.sender, "198.51.100.9");
    EXPECT_EQ(master.signal.close_comment, "first");

    // The Expert Advisor's report, as the feedback monitor takes it.
    write_file(dir / "t1" / "mt_feedback.txt",
               master.signal_id + "\tOK\tclosed\t[Result] OK\t2024.06.10 14:05:10\t5012345\tDemo");
    ASSERT_EQ(history_hub.feedback_monitor()._check_feedback_files(), 1);
    ASSERT_TRUE(history_hub.history().flush(std::chrono::seconds(30)));
    rows = query->latest(10);
    ASSERT_TRUE(rows.at(0).report);
    EXPECT_EQ(rows[0].report->status, "OK");
    EXPECT_EQ(rows[0].report->account, "5012345");
    EXPECT_EQ(rows[0].report->broker, "Demo");
    EXPECT_FALSE(rows.at(1).report);
    history_hub.close_for_shutdown(std::chrono::milliseconds(0));
    EXPECT_EQ(history_hub.history().state(), HistoryWriter::State::Closed);
}

} // namespace
