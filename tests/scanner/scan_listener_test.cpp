#include <mutex>
#include <ostream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/app_logger.hpp"
#include "scanner/scan_service.hpp"
#include "signal/signal_file_writer.hpp"
#include "support/wait.hpp"
#include "telegram/stand_in.hpp"
#include "terminals/terminal_registry.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::int64_t GOLD_CHANNEL = 1234567890; // marked -1001234567890
constexpr std::int64_t FRIENDS = 55;              // basic group, marked -55
constexpr std::int64_t BOB = 4242;                // private chat

json chat(const char* kind, std::int64_t raw, const char* title = nullptr)
{
    json c = {{"kind", kind}, {"raw_id", raw}, {"members", 12}};
    if (title)
        c["title"] = title;
    return c;
}

json text_in(std::int64_t marked_chat, const std::string& text)
{
    return {{"chat_id", marked_chat}, {"text", text}};
}

json content_in(std::int64_t marked_chat, json content)
{
    return {{"chat_id", marked_chat}, {"content", std::move(content)}};
}

json photo(const char* caption = nullptr)
{
    json p = {{"@type", "messagePhoto"}, {"photo", {{"@type", "photo"}}}};
    if (caption)
        p["caption"] = {{"@type", "formattedText"}, {"text", caption}};
    return p;
}

// The writer the webhook uses, failing on request.
class TestSink : public SignalSink
{
public:
    explicit TestSink(SignalFileWriter& writer)
        : writer_(writer)
    {
    }
    std::string next_signal_id() override { return writer_.next_signal_id(); }
    // A write counts once it is over, so a test that waits for the count may read the file.
    int write_signal_v3(const ParsedSignal& signal) override
    {
        {
            std::lock_guard lock(writes_mutex_);
            if (fail_next_) {
                fail_next_ = false;
                ++writes_;
                throw std::runtime_error("disk full");
            }
        }
        const int written = writer_.write_signal_v3(signal);
        std::lock_guard lock(writes_mutex_);
        ++writes_;
        return written;
    }
    void fail_next()
    {
        std::lock_guard lock(writes_mutex_);
        fail_next_ = true;
    }
    int writes() const
    {
        std::lock_guard lock(writes_mutex_);
        return writes_;
    }

private:
    SignalFileWriter& writer_;
    mutable std::mutex writes_mutex_; // guards writes_ and fail_next_
    int writes_ = 0;
    bool fail_next_ = false;
};

class ScanListenerTest : public testing::Test
{
protected:
    ScanListenerTest()
    {
        fs::create_directories(dir / "work");
        stand_in.reset({{"account", test_account()},
                        {"chats", json::array({chat("channel", GOLD_CHANNEL, "Gold Signals"),
                                               chat("supergroup", 222), chat("basic", FRIENDS),
                                               chat("private", BOB, "Bob")})}});
    }

    // The Telegram service and the scanner on it, logged in.
    void start(bool log_in_now = true)
    {
        fixture.start();
        scan = std::make_unique<ScanService>(*fixture.service, sink, fixture.console,
                                             dir / "zorq_tg_scan.json",
                                             [this](const ParsedSignal& s, const AlertOrigin& o) {
                                                 std::lock_guard lock(seen_mutex_);
                                                 rows_.push_back(s);
                                                 origins_.emplace_back(o.sender, o.text);
                                             });
        scan->set_view_hooks({[this](bool listening) {
                                  std::lock_guard lock(seen_mutex_);
                                  listening_states_.push_back(listening);
                              },
                              {}});
        if (log_in_now) {
            ASSERT_EQ(log_in(fixture.service->session()).outcome, LoginOutcome::LoggedIn);
        }
    }

    void incoming(const json& message) { stand_in.control({{"incoming", message}}); }

    // Waits for this many rows in all; messages are handled in order, so a message sent
    // before the last counted one has been handled too.
    std::vector<ParsedSignal> rows_after(std::size_t count)
    {
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(seen_mutex_);
            return rows_.size() >= count;
        })) << "rows seen: "
            << rows().size();
        return rows();
    }
    std::vector<ParsedSignal> rows()
    {
        std::lock_guard lock(seen_mutex_);
        return rows_;
    }
    // The chat and the text of each row, for the history.
    std::vector<std::pair<std::string, std::string>> origins()
    {
        std::lock_guard lock(seen_mutex_);
        return origins_;
    }
    std::vector<std::string> symbols(std::size_t count)
    {
        std::vector<std::string> out;
        for (const auto& r : rows_after(count))
            out.push_back(r.symbol);
        return out;
    }
    bool saw_listening(bool state)
    {
        return eventually([&] {
            std::lock_guard lock(seen_mutex_);
            return !listening_states_.empty() && listening_states_.back() == state;
        });
    }

    TempDir dir;
    StandIn stand_in;
    std::ostringstream writer_out, logger_out;
    ConsoleLog writer_console{writer_out};
    AppLogger logger;
    TerminalRegistry terminals;
    SignalFileWriter writer{SignalFolders{dir / "work", [] { return std::optional<fs::path>(); }},
                            terminals, writer_console, logger};
    TestSink sink{writer};
    TelegramFixture fixture{dir.path()};
    std::unique_ptr<ScanService> scan;

private:
    std::mutex seen_mutex_; // guards rows_, origins_ and listening_states_
    std::vector<ParsedSignal> rows_;
    std::vector<std::pair<std::string, std::string>> origins_;
    std::vector<bool> listening_states_;
};

TEST_F(ScanListenerTest, MessageInChosenChatBecomesRowAndSignalFile)
{
    start();
    scan->_tg_scan_toggle_group(GOLD_CHANNEL);
    scan->_tg_scan_apply({});
    EXPECT_TRUE(scan->listening());
    incoming(text_in(-1001234567890, "12345 BUY GOLD 100 200"));
    const auto row = rows_after(1).at(0);
    EXPECT_EQ(row.open_action, "BUY");
    EXPECT_EQ(row.open_comment, "12345");
    EXPECT_EQ(origins().at(0),
              std::make_pair(std::string("-1001234567890"), std::string("12345 BUY GOLD 100 200")));
    ASSERT_TRUE(row._signal_id.has_value());
    ASSERT_TRUE(eventually([&] { return sink.writes() == 1; }));
    EXPECT_EQ(read_file(dir / "work" / SIGNAL_FILE),
              *row._signal_id + "||BUY|0.0|12345|GOLD|0.0|100|200");
    EXPECT_TRUE(fixture.log.contains("[INFO] ✅ Scan rules applied. Listening for messages..."));
}

struct RoutingCase
{
    const char* name;
    std::set<std::int64_t> chosen;
    std::vector<ScanRule> rules;
    std::vector<json> messages; // the last one gives a row
    std::vector<std::string> symbols;
};

void PrintTo(const RoutingCase& c, std::ostream* os) { *os << c.name; }

class Routing : public ScanListenerTest, public testing::WithParamInterface<RoutingCase>
{
};

TEST_P(Routing, OnlyChosenChatsAndReadableTextsGiveSignals)
{
    const auto& c = GetParam();
    start();
    for (const auto id : c.chosen)
        scan->_tg_scan_toggle_group(id);
    scan->set_scan_all_chats(c.chosen.empty());
    scan->_tg_scan_apply(c.rules);
    for (const auto& m : c.messages)
        incoming(m);
    EXPECT_EQ(symbols(c.symbols.size()), c.symbols);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    testing::Values(RoutingCase{"OtherChatGivesNothing",
                                {GOLD_CHANNEL},
                                {},
                                {text_in(-55, "BUY EURUSD"), text_in(-1001234567890, "BUY GOLD")},
                                {"GOLD"}},
                    RoutingCase{"BasicGroupMatchedByPlainId",
                                {FRIENDS},
                                {},
                                {text_in(-1001234567890, "BUY GOLD"), text_in(-55, "SELL EURUSD")},
                                {"EURUSD"}},
                    RoutingCase{"EveryChatWhenAskedFor",
                                {},
                                {},
                                {text_in(-55, "BUY EURUSD"), text_in(BOB, "SELL GBPUSD"),
                                 text_in(-1000000000222, "BUY SILVER")},
                                {"EURUSD", "GBPUSD", "SILVER"}},
                    RoutingCase{
                        "PhotoWithoutCaptionGivesNothing",
                        {},
                        {},
                        {content_in(-55, photo()), content_in(-55, photo("SELL XAUUSD 10 20"))},
                        {"XAUUSD"}},
                    RoutingCase{"BlankAndChatterGiveNothing",
                                {},
                                {},
                                {text_in(-55, "   "), text_in(-55, "XAUUSD looks strong"),
                                 text_in(-55, "BUY US30"), text_in(-55, "SELL EURUSD")},
                                {"EURUSD"}},
                    RoutingCase{"RulesInForceRewrite",
                                {},
                                {{"vàng", "vàng", "XAUUSD"}, {"mua", "mua", "BUY"}},
                                {text_in(-55, "Anh em mua vàng 30 60")},
                                {"XAUUSD"}},
                    // The account writing on another device is scanned like anyone else.
                    RoutingCase{"OwnMessageFromAnotherDeviceCounts",
                                {},
                                {},
                                {{{"chat_id", -55}, {"text", "BUY EURUSD"}, {"is_outgoing", true}}},
                                {"EURUSD"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanListenerTest, FailedWriteLeavesTheHandlerWorking)
{
    start();
    scan->set_scan_all_chats(true);
    scan->_tg_scan_apply({});
    sink.fail_next();
    incoming(text_in(-55, "BUY EURUSD"));
    incoming(text_in(-55, "SELL GBPUSD"));
    EXPECT_EQ(symbols(2), (std::vector<std::string>{"EURUSD", "GBPUSD"}));
    ASSERT_TRUE(eventually([&] { return sink.writes() == 2; }));
    EXPECT_TRUE(fixture.log.contains("[ERROR] ⚠️ Scan→MT error: disk full"));
    EXPECT_NE(read_file(dir / "work" / SIGNAL_FILE).find("|SELL|0.0|0|GBPUSD|"), std::string::npos);
}

TEST_F(ScanListenerTest, OwnSendsAreNotScanned)
{
    start();
    auto& telegram = *fixture.service;
    telegram.inputs().set_forward_enabled(true);
    telegram.inputs().set_message_box("{ACTION} {SYMBOL} {SL} {TP}");
    ASSERT_TRUE(run_and_wait([&](auto done) {
        telegram.directory().tg_load_groups([done](bool) { done(); });
        return true;
    }));
    telegram.directory().tg_toggle_selection(-1001234567890);
    scan->set_scan_all_chats(true); // the forwarding target included
    scan->_tg_scan_apply({});

    // One webhook alert: its own write, then its forward; then a Test to the same group.
    ParsedSignal alert_signal;
    alert_signal.open_action = "BUY";
    alert_signal.symbol = "XAUUSD";
    sink.write_signal_v3(alert_signal);
    telegram.forwarder().tg_forward_alert("Open@buy@0.1\nXAUUSD\nPRICE@1\n30\n60");
    ASSERT_TRUE(run_and_wait([&](auto done) { return telegram.forwarder().tg_send_test(done); }));
    ASSERT_EQ(stand_in.sent().size(), 2u);
    EXPECT_EQ(stand_in.sent()[0]["text"], "BUY XAUUSD 30 60");

    incoming(text_in(-55, "SELL EURUSD")); // handled after the updates of both sends
    EXPECT_EQ(symbols(1), (std::vector<std::string>{"EURUSD"}));
    // The row comes before its write; messages are handled in order, so once the other
    // message's write is over, a scanned own send would have been counted already.
    ASSERT_TRUE(eventually([&] { return sink.writes() >= 2; }));
    EXPECT_EQ(sink.writes(), 2); // the alert's own write and the other message's
}

TEST_F(ScanListenerTest, LogOutStopsAndTheNextLoginScansTheAppliedChoice)
{
    start();
    scan->_tg_scan_toggle_group(FRIENDS);
    scan->_tg_scan_apply({});
    ASSERT_TRUE(saw_listening(true));
    scan->_tg_scan_toggle_group(BOB); // not applied

    run_op([&](auto done) {
        fixture.service->session().tg_logout_account(done);
        return true;
    });
    EXPECT_TRUE(saw_listening(false));
    EXPECT_FALSE(scan->listening());

    ASSERT_EQ(log_in(fixture.service->session()).outcome, LoginOutcome::LoggedIn);
    EXPECT_TRUE(saw_listening(true));
    incoming(text_in(BOB, "BUY GBPUSD"));
    incoming(text_in(-55, "BUY EURUSD"));
    EXPECT_EQ(symbols(1), (std::vector<std::string>{"EURUSD"}));
}

TEST_F(ScanListenerTest, ApplyWhileLoggedOutSavesButDoesNotListen)
{
    start(false);
    scan->_tg_scan_toggle_group(FRIENDS);
    scan->_tg_scan_apply({{"gold", "gold", "XAUUSD"}});
    EXPECT_FALSE(scan->listening());
    EXPECT_TRUE(fixture.log.contains("[INFO] ✅ Scan rules applied. Listening for messages..."));
    const auto saved = load_tg_scan_config(dir / "zorq_tg_scan.json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->selected, std::set<std::int64_t>{FRIENDS});
    EXPECT_EQ(saved->rules, (std::vector<ScanRule>{{"gold", "gold", "XAUUSD"}}));
}

TEST_F(ScanListenerTest, CancelRevertsRulesAndChoiceToTheSavedOnes)
{
    start();
    scan->_tg_scan_toggle_group(FRIENDS);
    scan->_tg_scan_apply({{"gold", "gold", "XAUUSD"}});
    scan->_tg_scan_toggle_group(BOB);
    scan->_tg_scan_cancel();
    EXPECT_EQ(scan->selected(), std::set<std::int64_t>{FRIENDS});
    EXPECT_EQ(scan->rules(), (std::vector<ScanRule>{{"gold", "gold", "XAUUSD"}}));
    EXPECT_TRUE(fixture.log.contains("[INFO] ↩️ Scan rules cancelled, reverted to saved."));
}

// Below the service too, an empty choice is no chat at all: every chat is asked for by name.
TEST_F(ScanListenerTest, HandlerWithNothingChosenScansNothing)
{
    ScanListener listener(sink, writer_console);
    // TDLib's message objects, as the handler is given them.
    const auto td_message = [](std::int64_t chat, const char* text) {
        return content_in(chat, {{"@type", "messageText"},
                                 {"text", {{"@type", "formattedText"}, {"text", text}}}});
    };
    const auto message = td_message(-55, "BUY EURUSD");
    listener._tg_scan_handle_message(message, ScannedChats{});
    listener._tg_scan_handle_message(message, ScannedChats{false, {GOLD_CHANNEL}});
    EXPECT_EQ(sink.writes(), 0);
    listener._tg_scan_handle_message(message, ScannedChats{false, {FRIENDS}});
    listener._tg_scan_handle_message(td_message(BOB, "SELL GBPUSD"), ScannedChats{true, {}});
    EXPECT_EQ(sink.writes(), 2);
}

TEST_F(ScanListenerTest, CancelOnAnUnreadableFileStopsTheListener)
{
    start();
    scan->_tg_scan_toggle_group(FRIENDS);
    scan->_tg_scan_apply({});
    ASSERT_TRUE(saw_listening(true));
    const auto file = dir / "zorq_tg_scan.json";
    const std::string broken = R"({"rules": [], "selected": [55],})";
    write_file(file, broken);
    scan->_tg_scan_cancel();
    ASSERT_TRUE(saw_listening(false));
    EXPECT_TRUE(
        fixture.log.contains("[WARNING] ⚠️ Scanner not listening: the scan settings file "
                             "could not be read: "));
    incoming(text_in(-55, "BUY GBPUSD"));
    EXPECT_EQ(read_file(file), broken);

    // The library answers in order: once the chat list that was asked for after the message
    // is in, the message has been handled too, before the next Apply listens again.
    scan->_tg_scan_load_groups();
    ASSERT_TRUE(eventually([&] { return scan->groups().size() == 3; }));
    scan->_tg_scan_apply({});
    ASSERT_TRUE(saw_listening(true));
    incoming(text_in(-55, "SELL EURUSD"));
    EXPECT_EQ(symbols(1), (std::vector<std::string>{"EURUSD"}));
}

TEST_F(ScanListenerTest, LoadedListHoldsPlainIdsAndChooseAllDropsUnlisted)
{
    start();
    scan->_tg_scan_toggle_group(999); // saved earlier, not in the list
    scan->_tg_scan_load_groups();
    ASSERT_TRUE(eventually([&] { return scan->groups().size() == 3; }));
    EXPECT_EQ(scan->groups(),
              (std::vector<ScanGroup>{{GOLD_CHANNEL, "Gold Signals", "channel", 12},
                                      {222, "222", "supergroup", 12},
                                      {FRIENDS, std::to_string(FRIENDS), "group", 12}}));
    EXPECT_EQ(scan->selected().size(), 1u);
    scan->_tg_scan_select_all();
    EXPECT_EQ(scan->selected(), (std::set<std::int64_t>{GOLD_CHANNEL, 222, FRIENDS}));
}

TEST_F(ScanListenerTest, LoadWhileLoggedOutOnlyWarns)
{
    start(false);
    scan->_tg_scan_load_groups();
    EXPECT_TRUE(fixture.log.contains("[WARNING] ⚠️ Vui lòng đăng nhập Telegram trước"));
    EXPECT_TRUE(scan->groups().empty());
}

TEST_F(ScanListenerTest, HeadlessStartScansWithTheSavedRulesAndChoice)
{
    // A session from an earlier run, and saved settings.
    start();
    scan.reset();
    fixture.service.reset();
    ASSERT_FALSE(save_tg_scan_config(dir / "zorq_tg_scan.json",
                                     ScanConfig{{{"vàng", "vàng", "XAUUSD"}}, {FRIENDS}}));

    start(false);
    scan->start_headless();
    fixture.service->start_headless();
    ASSERT_TRUE(saw_listening(true));
    incoming(text_in(BOB, "BUY GBPUSD"));
    incoming(text_in(-55, "mua BUY vàng"));
    EXPECT_EQ(symbols(1), (std::vector<std::string>{"XAUUSD"}));
}

TEST_F(ScanListenerTest, NothingIsWrittenAfterTheShutdownCleanUp)
{
    start();
    scan->set_scan_all_chats(true);
    scan->_tg_scan_apply({});
    writer.close_signal_files();
    incoming(text_in(-55, "BUY EURUSD"));
    rows_after(1);
    ASSERT_TRUE(eventually([&] { return sink.writes() == 1; }));
    EXPECT_FALSE(fs::exists(dir / "work" / SIGNAL_FILE));
}

// The scanner fails closed: each of these once scanned every chat of the account.
struct ClosedCase
{
    const char* name;
    std::optional<std::string> file; // the saved settings; nothing: no file
    const char* said;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ScanFailsClosed : public ScanListenerTest, public testing::WithParamInterface<ClosedCase>
{
};

TEST_P(ScanFailsClosed, HeadlessStartDoesNotListenAndSaysWhy)
{
    const auto& c = GetParam();
    const auto file = dir / "zorq_tg_scan.json";
    if (c.file)
        write_file(file, *c.file);
    start();
    scan->start_headless();
    ASSERT_TRUE(eventually([&] { return fixture.log.contains(c.said); })) << fixture.log.text();
    EXPECT_TRUE(fixture.log.contains("[WARNING] ⚠️ Scanner not listening: "));
    EXPECT_FALSE(fixture.log.contains("Listening for messages"));
    EXPECT_FALSE(scan->listening());
    incoming(text_in(BOB, "BUY GBPUSD"));
    incoming(text_in(-1001234567890, "BUY GOLD"));
    if (c.file) {
        EXPECT_EQ(read_file(file), *c.file);
    }

    // Then the user chooses a chat and applies: only its message is scanned, and the
    // unreadable file is kept aside rather than lost.
    scan->_tg_scan_toggle_group(FRIENDS);
    scan->_tg_scan_apply({});
    ASSERT_TRUE(saw_listening(true));
    incoming(text_in(-55, "SELL EURUSD"));
    EXPECT_EQ(symbols(1), (std::vector<std::string>{"EURUSD"}));
    ASSERT_TRUE(eventually([&] { return sink.writes() == 1; }));
    EXPECT_EQ(sink.writes(), 1);
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("zorq_tg_scan.json.unreadable-"))
            kept.push_back(read_file(entry.path()));
    if (std::string(c.name).starts_with("Broken")) {
        EXPECT_EQ(kept, std::vector<std::string>{*c.file});
    } else {
        EXPECT_TRUE(kept.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanFailsClosed,
    testing::Values(ClosedCase{"BrokenCut", R"({"rules": [{"item": "gold", "search": "gold")",
                               "zorq_tg_scan.json: not valid JSON"},
                    ClosedCase{"BrokenTrailingComma", R"({"rules": [], "selected": [55],})",
                               "zorq_tg_scan.json: not valid JSON"},
                    ClosedCase{"BrokenWrongType", R"({"selected": "55"})", R"(key "selected")"},
                    ClosedCase{"BrokenDuplicateKey", R"({"selected": [55], "selected": []})",
                               "appears more than once"},
                    ClosedCase{"NoFile", std::nullopt, "no chat is chosen"},
                    ClosedCase{"NothingChosen", R"({"rules": [], "selected": []})",
                               "no chat is chosen"},
                    ClosedCase{"ChoiceNamesNoListedChat", R"({"rules": [], "selected": [999]})",
                               "none of the chosen chats is in your Telegram chat list"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanListenerTest, ApplyWithNothingChosenStopsAnEarlierHandler)
{
    start();
    scan->_tg_scan_toggle_group(FRIENDS);
    scan->_tg_scan_apply({});
    ASSERT_TRUE(saw_listening(true));
    scan->_tg_scan_deselect_all();
    scan->_tg_scan_apply({});
    ASSERT_TRUE(saw_listening(false));
    EXPECT_EQ(scan->listen_problem().value_or(""),
              "no chat is chosen. Choose chats and Apply, or switch on \"Scan every chat\" "
              "(--scan-all-chats without a window)");
    // Handled in order: once the chosen chat's message is through, the others were too.
    scan->_tg_scan_toggle_group(GOLD_CHANNEL);
    incoming(text_in(-55, "BUY GBPUSD"));
    scan->_tg_scan_apply({});
    ASSERT_TRUE(saw_listening(true));
    incoming(text_in(-1001234567890, "SELL EURUSD"));
    EXPECT_EQ(symbols(1), (std::vector<std::string>{"EURUSD"}));
}

struct PlainIdCase
{
    const char* name;
    std::int64_t marked;
    std::optional<std::int64_t> plain;
};

void PrintTo(const PlainIdCase& c, std::ostream* os) { *os << c.name; }

class PlainId : public testing::TestWithParam<PlainIdCase>
{
};

TEST_P(PlainId, MarkedIdsBecomePlain)
{
    EXPECT_EQ(plain_chat_id(GetParam().marked), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlainId,
    testing::Values(PlainIdCase{"PrivateIsTheUser", 4242, 4242},
                    PlainIdCase{"BasicGroupLosesSign", -55, 55},
                    PlainIdCase{"Channel", -1001234567890, 1234567890},
                    PlainIdCase{"ChannelWithSmallId", -1000000000001, 1},
                    PlainIdCase{"LargestBasicGroup", -999999999999, 999999999999},
                    PlainIdCase{"SecretChatHasNone", -2000000000000 + 17, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
