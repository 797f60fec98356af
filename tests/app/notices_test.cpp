// Failures that used to reach only the console reach the window: a balloon where a tray
// exists, else the status bar, and the "Events" list either way.
#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>

#include "app/gui_app.hpp"
#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "relay/slave_relay.hpp"
#include "shell/about_tab.hpp"
#include "shell/main_window.hpp"
#include "shell/notifier_window.hpp"
#include "signal/alerts_log_card.hpp"
#include "support/probe_listener.hpp"
#include "support/recording_boxes.hpp"
#include "support/temp_dir.hpp"
#include "telegram/stand_in.hpp"
#include "webhook/rate_limiter.hpp"
#include "webhook/server_card.hpp"

namespace {

struct Shown
{
    NoticeKind kind;
    QString title;
    QString text;
    NoticeChannel channel;
};

// The whole window as the program fills it, without a tray (as on a bare X server); kept
// for the run like the program's.
struct Built
{
    SignalHub* hub = nullptr;
    MainWindow* window = nullptr;
    WindowParts parts;
    std::vector<Shown>* shown = nullptr;
    std::vector<bool>* saved = nullptr;
};

// The scripted TDLib stand-in: one account, a channel it may post to and a group that
// refuses it.
StandIn& telegram_stand_in()
{
    static StandIn stand_in;
    return stand_in;
}

Built build(bool enabled = true, std::uint16_t probe_port = closed_port(),
            bool with_telegram = false)
{
    static TempDir dir;
    // Never destroyed: the hubs' detached threads may still write to them at exit.
    static auto* out = new std::ostringstream;
    static auto& console = *new ConsoleLog(*out);
    static auto& logger = *new AppLogger;
    static auto& limiter = *new RateLimiter;
    static RecordingBoxes boxes;
    static std::vector<std::unique_ptr<TempDir>> session_dirs;

    HubSettings settings;
    settings.folders.working_dir = dir.path();
    settings.folders.appdata = [] { return std::optional<std::filesystem::path>(); };
    settings.lifecycle.probe = {"127.0.0.1", probe_port, 80};
    settings.lifecycle.allow_private = true;
    settings.lifecycle.check_timeout = std::chrono::milliseconds(1000);
    settings.first_scan_delay = std::chrono::milliseconds(0);
    settings.relay.config_file = dir / "zorq_multi_account.json";
    if (with_telegram) {
        telegram_stand_in().reset(
            {{"account", test_account()},
             {"chats",
              nlohmann::json::array({{{"kind", "channel"}, {"raw_id", 1}, {"title", "Gold"}},
                                     {{"kind", "supergroup"},
                                      {"raw_id", 2},
                                      {"title", "Desk"},
                                      {"send", "no_write"}}})}});
        // A folder of its own each time, kept for the run like the hub that uses it.
        session_dirs.push_back(std::make_unique<TempDir>());
        settings.telegram = TelegramFixture(session_dirs.back()->path()).settings;
    }
    Built b;
    b.hub = new SignalHub(settings, limiter, console, logger);
    MainWindowOptions options;
    options.logo_dir = dir.path();
    options.language_file = dir / "zorq_language.json";
    b.window = new MainWindow(options, console, logger);
    b.window->set_message_boxes(&boxes);
    b.saved = new std::vector<bool>;
    NoticeSettings notices;
    notices.enabled = enabled;
    notices.use_tray = false;
    notices.save = [saved = b.saved](bool on) { saved->push_back(on); };
    b.parts = fill_window(*b.window, *b.hub, console, logger, notices);
    b.shown = new std::vector<Shown>;
    b.parts.notifier->set_recorder([shown = b.shown](const Notice& n, NoticeChannel c) {
        shown->push_back({n.kind, n.title, n.text, c});
    });
    return b;
}

TEST(Notices, EachKindOfFailureReachesTheUser)
{
    auto b = build();
    auto& notifier = *b.parts.notifier;
    ASSERT_FALSE(notifier.has_tray());

    // The Expert Advisor's reports: only ERROR and REJECTED are news, named by their alert
    // when the table has it.
    ParsedSignal signal;
    signal._signal_id = "1";
    signal.open_action = "BUY";
    signal.open_comment = "9999";
    signal.symbol = "GBPUSD";
    b.parts.alerts->insert_alert_row(make_alert_row(signal, "12:00:00"));
    for (const char* status : {"OK", "PARTIAL", "ERROR"})
        b.hub->_update_alert_status("1", status, "no money", "5012345", "B");
    b.hub->_update_alert_status("2", "REJECTED", "market closed", "", "B");
    // A slave that refuses connections, twice within the minute: told once.
    const auto slave =
        b.hub->relay().add_row("http://127.0.0.1:" + std::to_string(closed_port()) + "/webhook");
    (void)slave;
    for (int i = 0; i < 2; ++i) {
        b.hub->relay().forward("Close@1", RelayChain{});
        ASSERT_TRUE(b.hub->relay().wait_idle(std::chrono::seconds(10)));
    }
    // Both outcomes were handed over before the relay fell idle: one pass delivers them.
    QCoreApplication::processEvents();
    notifier.show_notice({NoticeKind::TelegramFailed, "Telegram forward failed", "B: x"});

    ASSERT_TRUE(QTest::qWaitFor([&] { return b.shown->size() >= 3; }, 10000));
    ASSERT_EQ(b.shown->size(), 3u);
    const auto of_kind = [&](NoticeKind kind) {
        std::vector<Shown> found;
        for (const auto& x : *b.shown)
            if (x.kind == kind)
                found.push_back(x);
        return found;
    };
    // The rejection no row waits for goes only into the list, below.
    const auto trades = of_kind(NoticeKind::TradeFailed);
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0].title, "❌ Error in MetaTrader");
    EXPECT_EQ(trades[0].text, "BUY #9999 GBPUSD: no money [5012345]");
    const auto slaves = of_kind(NoticeKind::SlaveFailed);
    ASSERT_EQ(slaves.size(), 1u);
    EXPECT_TRUE(slaves[0].text.startsWith("http://127.0.0.1:")) << slaves[0].text.toStdString();
    EXPECT_EQ(of_kind(NoticeKind::TelegramFailed).size(), 1u);
    for (const auto& x : *b.shown)
        EXPECT_EQ(x.channel, NoticeChannel::StatusBar);
    // Without a tray the status bar says it, and the events list keeps it with its time.
    EXPECT_TRUE(b.window->bottom_status()->text().contains(b.shown->back().title));
    const auto events = notifier.events();
    ASSERT_EQ(events.size(), 4);
    EXPECT_EQ(events.filter("❌ Error in MetaTrader: BUY #9999 GBPUSD: no money [5012345]").size(),
              1);
    EXPECT_EQ(events.filter("🚫 Rejected in MetaTrader: market closed").size(), 1);
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  ").match(events.first()).hasMatch());
    auto* list = notifier.show_events()->findChild<QListWidget*>("events_list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 4);
}

TEST(Notices, AGroupThatRefusesAForwardedAlertIsTold)
{
    auto b = build(true, closed_port(), true);
    auto& telegram = b.hub->telegram();
    ASSERT_TRUE(telegram.available());
    ASSERT_EQ(log_in(telegram.session()).outcome, LoginOutcome::LoggedIn);
    ASSERT_TRUE(run_and_wait([&](auto done) {
        telegram.directory().tg_load_groups([done](bool) { done(); });
        return true;
    }));
    telegram.directory().tg_toggle_selection(-1000000000001);
    telegram.directory().tg_toggle_selection(-1000000000002);
    telegram.inputs().set_forward_enabled(true);
    telegram.inputs().set_message_box("{ACTION} {SYMBOL}");

    telegram.forwarder().forward("Open@buy@0.5\nxauusd", RelayChain{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.shown->empty(); }, 10000));
    EXPECT_EQ(b.shown->front().kind, NoticeKind::TelegramFailed);
    EXPECT_EQ(b.shown->front().text,
              "Desk: " + QString::fromStdString(get_text("tg_no_permission")));
    EXPECT_EQ(b.parts.notifier->events().size(), 1);
    telegram.shutdown();
}

TEST(Notices, LostInternetIsToldWhileTheServerRuns)
{
    ProbeListener probe;
    auto b = build(true, probe.port());
    const auto port = closed_port();
    b.parts.server->set_port(port);
    b.parts.server->toggle_server();
    ASSERT_TRUE(b.hub->lifecycle().server_running());
    // What the connection monitor reports when the probe stops answering.
    b.parts.server->connectivity_changed(false, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.shown->empty(); }, 5000));
    EXPECT_EQ(b.shown->front().kind, NoticeKind::ServerTrouble);
    EXPECT_EQ(b.shown->front().title, "Internet connection lost");
    EXPECT_TRUE(b.shown->front().text.contains(QString::number(port)));
    b.parts.server->toggle_server();
}

TEST(Notices, TheAboutSwitchSilencesBalloonsButNotTheList)
{
    auto b = build();
    auto* box = b.window->about_tab()->notifications_switch();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    box->setChecked(false);
    EXPECT_EQ(*b.saved, std::vector<bool>{false});
    b.parts.notifier->show_notice({NoticeKind::TelegramFailed, "Telegram forward failed", "B"});
    EXPECT_TRUE(b.shown->empty());
    EXPECT_EQ(b.parts.notifier->events().size(), 1);
    EXPECT_FALSE(b.window->bottom_status()->text().contains("Telegram"));
}

TEST(Notices, StatusBarNoticeHoldsAgainstTheBlinkAndTheListKeeps200)
{
    auto b = build();
    auto& notifier = *b.parts.notifier;
    notifier.show_notice({NoticeKind::ServerTrouble, "Internet connection lost", "port 80"});
    b.window->show_status("  ● Running  |  Velquor v3.1", "#10B981"); // the blink
    EXPECT_TRUE(b.window->bottom_status()->text().contains("Internet connection lost"));
    // A trade's notice leads with its outcome's own icon, not a second one.
    notifier.show_notice({NoticeKind::TradeFailed, "🚫 Rejected in MetaTrader", "market closed"});
    EXPECT_TRUE(b.window->bottom_status()->text().startsWith("  🚫 Rejected in MetaTrader: "))
        << b.window->bottom_status()->text().toStdString();
    for (int i = 0; i < Notifier::EVENTS_KEPT + 5; ++i)
        notifier.show_notice(
            {NoticeKind::TelegramFailed, "Telegram forward failed", QString::number(i)});
    const auto events = notifier.events();
    ASSERT_EQ(events.size(), Notifier::EVENTS_KEPT);
    EXPECT_TRUE(events.first().endsWith(": " + QString::number(Notifier::EVENTS_KEPT + 4)));
}

} // namespace
