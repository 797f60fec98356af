#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/hub_observer.hpp"
#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "support/wait.hpp"
#include "telegram/stand_in.hpp"
#include "webhook/rate_limiter.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::int64_t GOLD = -1000000000001; // channel
constexpr std::int64_t DESK = -2;             // basic group
constexpr std::int64_t CHAT = -1000000000003; // supergroup

json chat(const char* kind, std::int64_t raw, const char* title)
{
    return {{"kind", kind}, {"raw_id", raw}, {"title", title}, {"members", 9}};
}

class RecordingObserver : public HubObserver
{
public:
    void alert_logged(const AlertRow& row) override
    {
        std::lock_guard lock(rows_mutex_);
        rows_.push_back(row);
    }
    std::vector<AlertRow> rows() const
    {
        std::lock_guard lock(rows_mutex_);
        return rows_;
    }

private:
    mutable std::mutex rows_mutex_; // guards rows_
    std::vector<AlertRow> rows_;
};

class CountingForwarder : public AlertForwarder
{
public:
    int forward(const std::string&, const RelayChain&) override
    {
        ++calls;
        return 1;
    }
    std::atomic<int> calls{0};
};

// The hub as the program builds it, on the scripted stand-in for TDLib (or on no library).
class TelegramWiringTest : public testing::Test
{
protected:
    void build(bool with_library = true)
    {
        stand_in.reset({{"account", test_account()},
                        {"chats", json::array({chat("channel", 1, "Gold"), chat("basic", 2, "Desk"),
                                               chat("supergroup", 3, "Chat")})}});
        HubSettings s;
        s.folders = SignalFolders{dir.path(), {}};
        s.relay.config_file = dir / "slaves.json";
        s.first_scan_delay = std::chrono::milliseconds(0);
        TelegramFixture telegram(dir.path());
        s.telegram = telegram.settings;
        if (!with_library)
            s.telegram.library.reset();
        hub = std::make_unique<SignalHub>(s, limiter, console, logger);
        hub->set_observer(&observer);
        auto relay = std::make_unique<CountingForwarder>();
        relayed = relay.get();
        hub->set_slave_forwarder(std::move(relay));
        hub->start();
    }

    // Logs in and switches forwarding on to the chosen chats, as a user would in the tab.
    void log_in_and_forward_to(const std::vector<std::int64_t>& chosen)
    {
        auto& telegram = hub->telegram();
        ASSERT_EQ(log_in(telegram.session()).outcome, LoginOutcome::LoggedIn);
        telegram.inputs().set_forward_enabled(true);
        telegram.inputs().set_message_box("{ACTION} {SYMBOL} SL {SL} TP {TP}");
        ASSERT_TRUE(run_and_wait([&](auto done) {
            telegram.directory().tg_load_groups([done](bool) { done(); });
            return true;
        }));
        for (const auto id : chosen)
            telegram.directory().tg_toggle_selection(id);
    }

    HttpResponse post_alert(const std::string& body)
    {
        HttpRequest request;
        request.method = "POST";
        request.path = "/webhook";
        request.content_type = "text/plain";
        request.peer_address = "127.0.0.1";
        request.body = body;
        return hub->service().handle(request);
    }

    std::vector<std::pair<std::int64_t, std::string>> sent()
    {
        std::vector<std::pair<std::int64_t, std::string>> out;
        for (const auto& s : stand_in.sent())
            out.emplace_back(s["chat_id"].get<std::int64_t>(), s["text"].get<std::string>());
        return out;
    }

    bool rows_are(std::size_t count)
    {
        return eventually([&] { return observer.rows().size() >= count; }) &&
               observer.rows().size() == count;
    }

    StandIn stand_in;
    TempDir dir;
    SharedLog out;
    ConsoleLog console{out};
    std::ostringstream logger_echo;
    AppLogger logger;
    RateLimiter limiter;
    RecordingObserver observer;
    CountingForwarder* relayed = nullptr;
    std::unique_ptr<SignalHub> hub;
};

TEST_F(TelegramWiringTest, WebhookAlertReachesTheChosenChatsFilledIn)
{
    build();
    log_in_and_forward_to({GOLD, CHAT});
    // Every chat scanned: the forwarded copies must not come back as signals.
    hub->scan().set_scan_all_chats(true);
    hub->scan()._tg_scan_apply({});

    EXPECT_EQ(post_alert("Open@buy@0.5\nxauusd\nPRICE@2650\n300\n450").status, 200);
    ASSERT_TRUE(eventually([&] { return stand_in.sent().size() == 2; }));
    EXPECT_EQ(sent(), (std::vector<std::pair<std::int64_t, std::string>>{
                          {GOLD, "BUY XAUUSD SL 300 TP 450"}, {CHAT, "BUY XAUUSD SL 300 TP 450"}}));
    EXPECT_EQ(relayed->calls, 1);

    // Handled after the updates of both sends: only the webhook's row and this one.
    stand_in.control({{"incoming", {{"chat_id", DESK}, {"text", "SELL EURUSD"}}}});
    ASSERT_TRUE(rows_are(2));
    EXPECT_EQ(observer.rows()[1].symbol, "EURUSD");
}

TEST_F(TelegramWiringTest, ScannedMessageIsWrittenAndLoggedButNeitherRelayedNorForwarded)
{
    build();
    log_in_and_forward_to({GOLD});
    hub->scan()._tg_scan_toggle_group(1); // the plain id of GOLD
    hub->scan()._tg_scan_apply({});

    stand_in.control({{"incoming", {{"chat_id", DESK}, {"text", "BUY EURUSD"}}}});
    stand_in.control({{"incoming", {{"chat_id", GOLD}, {"text", "12345 BUY GOLD 100 200"}}}});
    ASSERT_TRUE(rows_are(1));
    const auto row = observer.rows()[0];
    EXPECT_EQ(row.symbol, "GOLD");
    EXPECT_EQ(row.status, "⏳ Pending");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / SIGNAL_FILE); }));
    EXPECT_EQ(read_file(dir / SIGNAL_FILE), row.signal_id + "||BUY|0.0|12345|GOLD|0.0|100|200");
    EXPECT_EQ(relayed->calls, 0);
    EXPECT_TRUE(stand_in.requests_of("sendMessage").empty());
}

TEST_F(TelegramWiringTest, WithoutTheLibraryOneNoticeAndWebhooksStillServed)
{
    build(false);
    const auto notice = std::string("Telegram client library not available");
    const auto text = out.text();
    ASSERT_NE(text.find(notice), std::string::npos) << text;
    EXPECT_EQ(text.find(notice, text.find(notice) + 1), std::string::npos) << text;
    EXPECT_FALSE(hub->telegram().available());

    EXPECT_EQ(post_alert("Open@sell@1\nEURUSD").status, 200);
    EXPECT_NE(read_file(dir / SIGNAL_FILE).find("|SELL|1.0||EURUSD|"), std::string::npos);
    EXPECT_EQ(relayed->calls, 1);
    EXPECT_TRUE(stand_in.clients().empty());
}

TEST_F(TelegramWiringTest, MissingApplicationIdIsReportedAtStart)
{
    struct Case
    {
        const char* api_id;
        const char* api_hash;
        bool reported;
    } cases[] = {{"12345", "0123456789abcdef", false},
                 {"", "0123456789abcdef", true},
                 {"0", "0123456789abcdef", true},
                 {"12a45", "0123456789abcdef", true},
                 {"12345", "  ", true}};
    for (const auto& c : cases) {
        HubSettings s;
        s.folders = SignalFolders{dir.path(), {}};
        s.relay.config_file = dir / "slaves.json";
        s.telegram = TelegramFixture(dir.path()).settings;
        s.telegram.api_id = c.api_id;
        s.telegram.api_hash = c.api_hash;
        SharedLog log;
        ConsoleLog quiet(log);
        SignalHub hub(s, limiter, quiet, logger);
        EXPECT_EQ(log.contains("Telegram API id and hash are not configured"), c.reported)
            << "api_id '" << c.api_id << "', api_hash '" << c.api_hash << "'";
    }
}

TEST_F(TelegramWiringTest, ShutdownEndsWithALibraryThatNeverAnswersAndWritesNothingAfter)
{
    build();
    log_in_and_forward_to({GOLD});
    hub->scan().set_scan_all_chats(true);
    hub->scan()._tg_scan_apply({});
    stand_in.set({{"silent", json::array({"close", "sendMessage"})}});

    hub->close_for_shutdown(std::chrono::milliseconds(0));
    // Reaches the scanner, which logs its row before it writes: the write must not happen.
    stand_in.control({{"incoming", {{"chat_id", DESK}, {"text", "BUY EURUSD"}}}});
    ASSERT_TRUE(rows_are(1));
    hub->tg_forward_alert("Open@buy@1\nGBPUSD"); // a late request's forward, never answered
    hub->telegram().shutdown();
    hub->set_observer(nullptr);
    hub->close_telegram(); // returns although nothing answers; the loop has ended
    EXPECT_FALSE(fs::exists(dir / SIGNAL_FILE));
}

// How the caller's views go at exit, and how the library behaves meanwhile.
enum class Views
{
    None,
    GoQuietly,
    ThrowStd,
    ThrowOther
};

struct ShutdownCase
{
    const char* name;
    Views views;
    bool library_silent; // answers neither the close nor a send
};

void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

class HubShutdown : public TelegramWiringTest, public testing::WithParamInterface<ShutdownCase>
{
};

// The caller's views go between the observer's unhooking and Telegram's closing; whatever
// they do, the later steps run, a failure is told once, and a second call does nothing.
TEST_P(HubShutdown, RunsEveryStepOnceWhateverAStepDoes)
{
    const auto& c = GetParam();
    const auto log_file = dir / "zorq_connector.log";
    logger.setup(log_file, &logger_echo);
    build();
    log_in_and_forward_to({GOLD});
    if (c.library_silent)
        stand_in.set({{"silent", json::array({"close", "sendMessage"})}});
    hub->set_telegram_forwarder(std::make_unique<CountingForwarder>());
    ASSERT_EQ(post_alert("Open@buy@1\nEURUSD").status, 200);
    ASSERT_TRUE(rows_are(1));
    ASSERT_TRUE(fs::exists(dir / SIGNAL_FILE));

    int views_gone = 0;
    bool observer_unhooked_first = false;
    bool telegram_still_there = false;
    std::function<void()> drop_views;
    if (c.views != Views::None)
        drop_views = [&] {
            ++views_gone;
            hub->log_alert_v3(ParsedSignal{}, {});
            observer_unhooked_first = observer.rows().size() == 1;
            telegram_still_there = hub->tg_forward_alert("Open@buy@1\nGBPUSD") == 1;
            if (c.views == Views::ThrowStd)
                throw std::runtime_error("the tab was gone");
            if (c.views == Views::ThrowOther)
                throw 7;
        };
    hub->shutdown(drop_views);

    EXPECT_FALSE(fs::exists(dir / SIGNAL_FILE));
    EXPECT_EQ(hub->history().state(), HistoryWriter::State::Closed);
    EXPECT_EQ(hub->tg_forward_alert("Open@buy@1\nGBPUSD"), 0); // Telegram is closed
    if (c.views != Views::None) {
        EXPECT_EQ(views_gone, 1);
        EXPECT_TRUE(observer_unhooked_first);
        EXPECT_TRUE(telegram_still_there);
    }
    // Where the console's failure lines start and end: one line, or none.
    const auto text = out.text();
    const auto first_failure = text.find("❌ At exit, ");
    EXPECT_EQ(first_failure, text.rfind("❌ At exit, ")) << text;
    const auto failure = std::string("❌ At exit, closing the views failed: ");
    if (c.views == Views::ThrowStd) {
        EXPECT_EQ(first_failure, text.find(failure + "the tab was gone\n")) << text;
    } else if (c.views == Views::ThrowOther) {
        EXPECT_EQ(first_failure, text.find(failure + "an unknown error\n")) << text;
    } else {
        EXPECT_EQ(first_failure, std::string::npos) << text;
    }
    const auto log = read_file(log_file);
    const std::string record = "APPLICATION SHUTDOWN complete";
    EXPECT_NE(log.find(record), std::string::npos);
    EXPECT_EQ(log.find(record), log.rfind(record));

    hub->shutdown(drop_views);
    EXPECT_EQ(views_gone, c.views == Views::None ? 0 : 1);
    EXPECT_EQ(out.text(), text);
    EXPECT_EQ(read_file(log_file), log);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HubShutdown,
    testing::Values(ShutdownCase{"NoViews", Views::None, false},
                    ShutdownCase{"ViewsGoQuietly", Views::GoQuietly, false},
                    ShutdownCase{"ViewsThrow", Views::ThrowStd, false},
                    ShutdownCase{"ViewsThrowSomethingElse", Views::ThrowOther, false},
                    ShutdownCase{"LibraryNeverAnswersAndViewsThrow", Views::ThrowStd, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
