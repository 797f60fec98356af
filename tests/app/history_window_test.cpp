// The window over a real alert history in a temporary folder: what an earlier run kept
// comes back with its outcomes.
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTreeView>

#include "app/gui_app.hpp"
#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "history/history_query.hpp"
#include "history/history_writer.hpp"
#include "shell/main_window.hpp"
#include "signal/alerts_log_card.hpp"
#include "support/probe_listener.hpp"
#include "support/recording_boxes.hpp"
#include "support/temp_dir.hpp"
#include "webhook/rate_limiter.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto WAIT = 30s;

std::int64_t now_ms() { return epoch_milliseconds(std::chrono::system_clock::now()); }

AlertRecord alert(int n, std::int64_t received_ms)
{
    ParsedSignal signal;
    signal._signal_id = std::to_string(1'700'000'000'000 + n);
    signal.open_action = "BUY";
    signal.open_comment = std::to_string(n);
    signal.symbol = n % 2 ? "XAUUSD" : "EURUSD";
    signal.open_lot = 0.1;
    return make_alert_record(signal, {AlertSource::Webhook, "203.0.113.7", "Open@BUY"},
                             received_ms);
}

ReportRecord report(int n, const std::string& status, std::int64_t received_ms)
{
    ReportRecord r;
    r.signal_id = std::to_string(1'700'000'000'000 + n);
    r.status = status;
    r.short_message = "order " + std::to_string(n);
    r.detail = "[Result] " + status;
    r.account = "5012345";
    r.received_ms = received_ms;
    return r;
}

// A folder with an earlier run's history, and the window as the program fills it over it.
// Kept for the run like the program's, as their threads may outlive a test.
struct HistoryWindow
{
    explicit HistoryWindow(const std::function<void(HistoryWriter&)>& earlier_run = {})
    {
        history.file = dir / "velquor_history.sqlite3";
        history.days = 3650;
        if (earlier_run) {
            HistoryWriter writer(history, {});
            writer.start();
            EXPECT_TRUE(writer.wait_opened(WAIT));
            earlier_run(writer);
            EXPECT_TRUE(writer.close(WAIT));
        }
        HubSettings settings;
        settings.folders.working_dir = dir.path();
        settings.folders.appdata = [] { return std::optional<fs::path>(); };
        settings.lifecycle.probe = {"127.0.0.1", closed_port(), 80};
        settings.first_scan_delay = std::chrono::milliseconds(0);
        settings.relay.config_file = dir / "zorq_multi_account.json";
        settings.history = history;
        hub = new SignalHub(settings, limiter, console, logger);
        MainWindowOptions options;
        options.logo_dir = dir.path();
        options.language_file = dir / "zorq_language.json";
        window = new MainWindow(options, console, logger);
        window->set_message_boxes(&boxes);
        NoticeSettings notices;
        notices.use_tray = false;
        parts = fill_window(*window, *hub, console, logger, notices);
    }
    AlertsLogCard& card() const { return *parts.alerts; }

    TempDir dir;
    HistorySettings history;
    std::ostringstream out;
    ConsoleLog console{out};
    AppLogger logger;
    RateLimiter limiter;
    RecordingBoxes boxes;
    SignalHub* hub = nullptr;
    MainWindow* window = nullptr;
    WindowParts parts;
};

HistoryWindow& kept(std::unique_ptr<HistoryWindow> w)
{
    static std::vector<std::unique_ptr<HistoryWindow>> all;
    all.push_back(std::move(w));
    return *all.back();
}

TEST(HistoryWindow, TheNextStartShowsTheLastAlertsWithTheirOutcomes)
{
    const auto start = now_ms() - 300 * 60'000LL;
    auto& w = kept(std::make_unique<HistoryWindow>([&](HistoryWriter& writer) {
        for (int n = 0; n < 250; ++n) {
            writer.add_alert(alert(n, start + n * 60'000LL));
            if (n % 3 == 0)
                writer.add_report(report(n, n % 2 ? "OK" : "REJECTED", start + n * 60'000LL + 5));
        }
        writer.set_counts({std::to_string(1'700'000'000'000 + 248), 0, std::nullopt, std::nullopt});
    }));
    auto& card = w.card();
    ASSERT_EQ(card.shown_rows(), 200);
    EXPECT_EQ(card.cell(0, AlertRow::ACTION_COLUMN).toString(), "BUY #249");
    EXPECT_EQ(card.cell(0, AlertRow::STATUS_COLUMN).toString(), "✅ Filled · order 249 [5012345]");
    EXPECT_EQ(card.cell(1, AlertRow::STATUS_COLUMN).toString(), "⚠️ 0 terminals");
    EXPECT_EQ(card.cell(3, AlertRow::STATUS_COLUMN).toString(), "🚫 Rejected · order 246 [5012345]");
    EXPECT_TRUE(card.cell(2, AlertRow::STATUS_COLUMN).toString().startsWith("⏳ Pending"));
    EXPECT_EQ(card.alert_count_label()->text(), "Alerts: 0");

    // Scrolled to the bottom, the view asks for the rest.
    card.log_tree()->scrollToBottom();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.shown_rows() == 250; }, 10000))
        << card.shown_rows();
    EXPECT_EQ(card.cell(249, AlertRow::ACTION_COLUMN).toString(), "BUY #0");
    EXPECT_FALSE(card.model()->canFetchMore({}));
}

} // namespace
