#include <sstream>

#include <gtest/gtest.h>

#include "app/hub_observer.hpp"
#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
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

} // namespace
