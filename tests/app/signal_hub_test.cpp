#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/hub_observer.hpp"
#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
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
    hub.log_alert_v3(signal);
    hub._update_alert_status("1", "OK", "done", "42", "B");
    hub.set_observer(nullptr);
    EXPECT_EQ(observer.calls, 2);
    hub.log_alert_v3(signal);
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
    void forward(const std::string&, const RelayChain&) override
    {
        hold_.inside.set_value();
        hold_.release.get_future().wait();
        hold_.finished = true;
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

} // namespace
