// The window over a real alert history in a temporary folder: what an earlier run kept
// comes back with its outcomes.
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "app/gui_app.hpp"
#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "history/history_export_dialog.hpp"
#include "history/history_query.hpp"
#include "history/history_writer.hpp"
#include "shell/about_tab.hpp"
#include "shell/main_window.hpp"
#include "signal/alerts_log_card.hpp"
#include "support/http_test_client.hpp"
#include "support/probe_listener.hpp"
#include "support/recording_boxes.hpp"
#include "support/temp_dir.hpp"
#include "terminals/process_listing.hpp"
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

// Other tests' stand-in terminals may run meanwhile: this window sees none of them.
class NoProcesses : public ProcessListing
{
public:
    std::vector<RunningProcess> list() override { return {}; }
};

// A folder with an earlier run's history, and the window as the program fills it over it.
// Kept for the run like the program's, as their threads may outlive a test.
struct HistoryWindow
{
    // `before` runs once the earlier run is over, before this window's hub is built.
    explicit HistoryWindow(const std::function<void(HistoryWriter&)>& earlier_run = {},
                           const std::function<void(HistoryWindow&)>& before = {})
    {
        history.file = dir / "velquor_history.sqlite3";
        history.days = 3650;
        files = dir / "terminal" / "MQL5" / "Files";
        fs::create_directories(files);
        if (earlier_run) {
            HistoryWriter writer(history, {});
            writer.start();
            EXPECT_TRUE(writer.wait_opened(WAIT));
            earlier_run(writer);
            EXPECT_TRUE(writer.close(WAIT));
        }
        if (before)
            before(*this);
        HubSettings settings;
        settings.extra_files_dirs = {files.string()};
        settings.scan_sources.listing = [] { return std::make_unique<NoProcesses>(); };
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
    fs::path files; // a terminal's Files folder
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

HistoryExportDialog* open_export_dialog(HistoryWindow& w)
{
    auto* button = w.card().export_button();
    EXPECT_TRUE(button->isVisibleTo(w.window));
    button->click();
    return w.window->findChild<HistoryExportDialog*>("history_export_dialog");
}

TEST(HistoryWindow, ExportWritesTheChosenDaysToTheFileChosenOrSaysWhyNot)
{
    const auto now = now_ms();
    auto& w = kept(std::make_unique<HistoryWindow>([&](HistoryWriter& writer) {
        writer.add_alert(alert(1, now - 40 * 24 * 3'600'000LL)); // not in the default range
        auto odd = alert(2, now);
        odd.raw_text = "Open@BUY, \"quoted\"\nXAUUSD ✓ vàng 黄金";
        writer.add_alert(odd);
        writer.add_report(report(2, "OK", now + 5));
        writer.add_alert(alert(3, now + 1));
    }));
    auto* dialog = open_export_dialog(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->from_date()->date(), QDate::currentDate());
    EXPECT_EQ(dialog->to_date()->date(), QDate::currentDate());
    // The range never runs backwards.
    dialog->to_date()->setDate(QDate::currentDate().addDays(-3));
    EXPECT_EQ(dialog->from_date()->date(), QDate::currentDate().addDays(-3));
    dialog->to_date()->setDate(QDate::currentDate());
    dialog->from_date()->setDate(QDate::currentDate());

    // A file the user cannot write there: said, the dialog stays for another try.
    const auto target = w.dir / "alerts.csv";
    w.boxes.save_as = QString::fromStdString((w.dir / "missing" / "alerts.csv").string());
    dialog->export_button()->click();
    ASSERT_FALSE(w.boxes.shown.empty());
    EXPECT_EQ(w.boxes.shown.front().kind, "save");
    EXPECT_TRUE(w.boxes.shown.front().text.endsWith(
        "velquor_alerts_" + QDate::currentDate().toString(Qt::ISODate) + ".csv"))
        << w.boxes.shown.front().text.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.boxes.shown.back().kind == "error"; }, 10000));
    EXPECT_FALSE(dialog->exporting());
    EXPECT_TRUE(w.boxes.shown.back().text.contains("No such file or directory"))
        << w.boxes.shown.back().text.toStdString();
    EXPECT_EQ(w.window->findChild<HistoryExportDialog*>("history_export_dialog"), dialog);

    write_file(target, "kept until the export is whole");
    w.boxes.save_as = QString::fromStdString(target.string());
    dialog->export_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.boxes.shown.back().kind == "information"; }, 10000))
        << w.boxes.shown.back().text.toStdString();
    EXPECT_EQ(w.boxes.shown.back().text,
              "✅ 2 lines written to " + QString::fromStdString(target.string()));
    const auto csv = read_file(target);
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(csv.find("\"Open@BUY, \"\"quoted\"\"\nXAUUSD ✓ vàng 黄金\""), std::string::npos)
        << csv;
    EXPECT_NE(csv.find("order 2"), std::string::npos);
    EXPECT_EQ(csv.find("BUY,1,"), std::string::npos) << "the alert of 40 days ago is not asked for";
    // Done: the dialog has gone.
    QTest::qWait(0);
    EXPECT_EQ(w.window->findChild<HistoryExportDialog*>("history_export_dialog"), nullptr);
}

TEST(HistoryWindow, DeleteHistoryAsksFirstThenDeletesEverythingKeptSoFar)
{
    const auto now = now_ms();
    auto& w = kept(std::make_unique<HistoryWindow>([&](HistoryWriter& writer) {
        for (int n = 0; n < 10; ++n) {
            writer.add_alert(alert(n, now - 1000 + n));
            writer.add_report(report(n, "OK", now - 900 + n));
        }
    }));
    ParsedSignal signal;
    signal._signal_id = "this-run";
    signal.open_action = "SELL";
    signal.symbol = "GBPUSD";
    w.hub->log_alert_v3(signal, {AlertSource::Webhook, "203.0.113.9", "Open@SELL\nGBPUSD"});
    auto& card = w.card();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.shown_rows() == 11; }, 10000));
    ASSERT_TRUE(w.hub->history().flush(WAIT));
    const auto stored = [&] {
        std::string error;
        auto q = HistoryQuery::open(w.history.file, &error);
        EXPECT_TRUE(q) << error;
        return q ? q->latest(100).size() : 0u;
    };
    ASSERT_EQ(stored(), 11u);

    auto* about = w.window->about_tab();
    ASSERT_NE(about->delete_history_button(), nullptr);
    w.boxes.answer_yes = false;
    about->delete_history_button()->click();
    ASSERT_EQ(w.boxes.shown.size(), 1u);
    EXPECT_EQ(w.boxes.shown[0].kind, "question");
    EXPECT_EQ(w.boxes.shown[0].title, "Delete history");
    ASSERT_TRUE(w.hub->history().flush(WAIT));
    EXPECT_EQ(stored(), 11u) << "No keeps it";

    w.boxes.answer_yes = true;
    about->delete_history_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.boxes.shown.back().kind == "information"; }, 10000));
    EXPECT_EQ(w.boxes.shown.back().text,
              "✅ Deleted 11 alerts and 10 reports from the alert history.");
    EXPECT_EQ(stored(), 0u);
    // The table keeps this run's row; the rows it read back from the history are gone.
    ASSERT_EQ(card.shown_rows(), 1);
    EXPECT_EQ(card.cell(0, AlertRow::SYMBOL_COLUMN).toString(), "GBPUSD");
    EXPECT_FALSE(card.model()->canFetchMore({}));

    // What comes after is kept.
    signal._signal_id = "later";
    w.hub->log_alert_v3(signal, {AlertSource::Webhook, "203.0.113.9", "Open@SELL\nGBPUSD"});
    ASSERT_TRUE(w.hub->history().flush(WAIT));
    EXPECT_EQ(stored(), 1u);
}

// Another Velquor holds the history (or it cannot be opened at all): the window says so
// once, and alerts are still served and written to the terminals.
TEST(HistoryWindow, AStoreThatCannotBeOpenedIsToldOnceAndAlertsStillServed)
{
    std::unique_ptr<HistoryWriter> other;
    auto& w = kept(std::make_unique<HistoryWindow>(nullptr, [&](HistoryWindow& w) {
        other = std::make_unique<HistoryWriter>(w.history, HistoryWriter::ProblemHook{});
        other->start();
        ASSERT_TRUE(other->wait_opened(WAIT));
    }));
    ASSERT_TRUE(w.hub->history().wait_opened(WAIT));
    EXPECT_EQ(w.hub->history().state(), HistoryWriter::State::Unavailable);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.boxes.shown.empty(); }, 10000));
    QCoreApplication::processEvents();
    ASSERT_EQ(w.boxes.shown.size(), 1u);
    EXPECT_EQ(w.boxes.shown[0].kind, "warning");
    EXPECT_EQ(w.boxes.shown[0].title, "Alert history");
    EXPECT_TRUE(w.boxes.shown[0].text.contains("another Velquor is using it"))
        << w.boxes.shown[0].text.toStdString();
    EXPECT_NE(w.out.str().find("Alert history unavailable"), std::string::npos) << w.out.str();

    std::string error;
    ASSERT_TRUE(w.hub->http_server().start("127.0.0.1", 0, &error)) << error;
    const auto reply = http_request(w.hub->http_server().port(), "POST", "/webhook",
                                    "Open@buy@0.05\nxauusd", "text/plain");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.body.find("\"terminals_count\":1"), std::string::npos) << reply.body;
    EXPECT_TRUE(fs::exists(w.files / "mt_signal.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.card().shown_rows() == 1; }, 10000));
    EXPECT_EQ(w.card().cell(0, AlertRow::SYMBOL_COLUMN).toString(), "XAUUSD");
    w.hub->http_server().stop();
    EXPECT_EQ(w.boxes.shown.size(), 1u);
    // The other instance keeps its history; this one wrote nothing into it.
    ASSERT_TRUE(other->close(WAIT));
    std::string why;
    auto q = HistoryQuery::open(w.history.file, &why);
    ASSERT_TRUE(q) << why;
    EXPECT_TRUE(q->latest(10).empty());
}

} // namespace
