// The whole road: webhook alert -> signal file in a discovered terminal's Files folder ->
// the stand-in Expert Advisor's feedback -> the alert's row shows the outcome.

#include <sstream>

#include <gtest/gtest.h>

#include <QTest>

#include "app/hub_observer.hpp"
#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "signal/alerts_log_card.hpp"
#include "support/child_process.hpp"
#include "support/http_test_client.hpp"
#include "support/temp_dir.hpp"
#include "webhook/rate_limiter.hpp"

namespace fs = std::filesystem;

namespace {

class FakeListing : public ProcessListing
{
public:
    explicit FakeListing(std::string exe)
        : exe_(std::move(exe))
    {
    }
    std::vector<RunningProcess> list() override { return {{"4242", "terminal64.exe", exe_}}; }

private:
    std::string exe_;
};

class CardObserver : public HubObserver
{
public:
    explicit CardObserver(AlertsLogCard& card)
        : card_(card)
    {
    }
    void alert_logged(const AlertRow& row) override { card_.alert_logged(row); }
    void signal_written(const std::string& id, int terminals) override
    {
        card_.signal_written(id, terminals);
    }
    void terminals_scanned() override { ++scans; }
    void feedback_received(const std::string& id, const std::string& status,
                           const std::string& short_message, const std::string& account,
                           const std::string&) override
    {
        card_._update_alert_status(id, status, short_message, account);
    }
    std::atomic<int> scans{0};

private:
    AlertsLogCard& card_;
};

struct Outcome
{
    const char* status;
    const char* word;
};

class FeedbackLoop : public testing::TestWithParam<Outcome>
{
};

TEST_P(FeedbackLoop, PostedAlertRowLeadsWithTheExpertAdvisorsOutcome)
{
    const auto outcome = GetParam();
    TempDir dir;
    const auto appdata = dir.path() / "appdata";
    const auto exe = (dir.path() / "MetaTrader 5" / "terminal64.exe").string();
    const auto data = appdata / "MetaQuotes" / "Terminal" / "D0E8209F77C8CF37AD8BF550E51FF075";
    fs::create_directories(data);
    write_file(data / "origin.txt", exe);
    const auto files = data / "MQL5" / "Files";

    HubSettings settings;
    settings.folders = SignalFolders{dir.path(), [appdata] { return std::optional(appdata); }};
    settings.scan_sources.listing = [exe] { return std::make_unique<FakeListing>(exe); };
    std::ostringstream out;
    ConsoleLog console(out);
    AppLogger logger;
    RateLimiter limiter;
    SignalHub hub(settings, limiter, console, logger);
    AlertsLogCard card(hub.alert_log(), hub.feedback_monitor(), console);
    CardObserver observer(card);
    hub.set_observer(&observer);

    hub.scan_running_terminals();
    QTRY_COMPARE_WITH_TIMEOUT(observer.scans.load(), 1, 10000);
    ASSERT_EQ((*hub.terminals().snapshot())[0].files_path, files.string());

    fs::create_directories(files);
    ChildProcess ea(STAND_IN_EA,
                    {"--files-dir", files.string(), "--status", outcome.status, "--account",
                     "5012345", "--message", "BUY XAUUSD opened"},
                    dir.path());

    std::string error;
    ASSERT_TRUE(hub.http_server().start("127.0.0.1", 0, &error)) << error;
    hub.start_feedback_monitor();
    // The stand-in says so once it has taken note of the (absent) signal file; an alert
    // written before that would be taken for an old one and never answered.
    QTRY_VERIFY_WITH_TIMEOUT(ea.out().find("stand_in_ea: watching") != std::string::npos, 10000);

    const auto reply = http_request(hub.http_server().port(), "POST", "/webhook",
                                    "Open@buy@0.05\nxauusd", "text/plain")
                           .body;
    ASSERT_NE(reply.find("\"terminals_count\":1"), std::string::npos) << reply;
    QTRY_COMPARE_WITH_TIMEOUT(card.shown_rows(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(card.cell(0, AlertRow::STATUS_COLUMN).toString(),
                              QString::fromUtf8(outcome.word) + " · BUY XAUUSD opened [5012345]",
                              10000);
    EXPECT_NE(out.str().find(std::string("📡 EA Feedback [") + outcome.status +
                             "]: BUY XAUUSD opened (Account: 5012345)"),
              std::string::npos);
    hub.set_observer(nullptr);
    hub.http_server().stop();
}

INSTANTIATE_TEST_SUITE_P(Statuses, FeedbackLoop,
                         testing::Values(Outcome{"OK", "✅ Filled"},
                                         Outcome{"PARTIAL", "⚠️ Partial"},
                                         Outcome{"ERROR", "❌ Error"},
                                         Outcome{"REJECTED", "🚫 Rejected"}),
                         [](const auto& info) { return std::string(info.param.status); });

// No terminal runs: the row says so at once instead of waiting for a report.
TEST(FeedbackLoopWithoutTerminals, RowSaysZeroTerminals)
{
    TempDir dir;
    HubSettings settings;
    const auto appdata = dir.path() / "appdata";
    settings.folders = SignalFolders{dir.path(), [appdata] { return std::optional(appdata); }};
    std::ostringstream out;
    ConsoleLog console(out);
    AppLogger logger;
    RateLimiter limiter;
    SignalHub hub(settings, limiter, console, logger);
    AlertsLogCard card(hub.alert_log(), hub.feedback_monitor(), console);
    CardObserver observer(card);
    hub.set_observer(&observer);
    std::string error;
    ASSERT_TRUE(hub.http_server().start("127.0.0.1", 0, &error)) << error;

    const auto reply = http_request(hub.http_server().port(), "POST", "/webhook",
                                    "Open@buy@0.05\nxauusd", "text/plain")
                           .body;
    ASSERT_NE(reply.find("\"terminals_count\":0"), std::string::npos) << reply;
    QTRY_COMPARE_WITH_TIMEOUT(card.shown_rows(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(card.cell(0, AlertRow::STATUS_COLUMN).toString(),
                              QString("⚠️ 0 terminals"), 10000);
    hub.set_observer(nullptr);
    hub.http_server().stop();
}

} // namespace
