#include <mutex>

#include <gtest/gtest.h>

#include "base/localisation.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "telegram/stand_in.hpp"

namespace {

using nlohmann::json;

constexpr const char* FULL_TEMPLATE = "{TYPE} {SYMBOL} {ACTION} {LOT} {PRICE} {SL} {TP} {COMMENT} "
                                      "{CLOSE_COMMENT} {OPEN_COMMENT}";

struct TemplateCase
{
    const char* name;
    const char* template_text;
    const char* alert;
    const char* message;
};

class FillTemplate : public testing::TestWithParam<TemplateCase>
{
};

TEST_P(FillTemplate, ReplacesTagsFromTheParsedAlert)
{
    const auto& c = GetParam();
    EXPECT_EQ(_build_tg_message(c.template_text, c.alert), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FillTemplate,
    testing::Values(
        TemplateCase{"EmptyTemplate", " \n ", "Close@1234\nxauusd",
                     "📊 ZORQ Alert:\nClose@1234\nxauusd"},
        TemplateCase{"CloseAndOpen", "{TYPE} {SYMBOL} {ACTION} {LOT}",
                     "Close@1234\nOpen@BUY@0.1@4654\nXAUUSD", "Close+Open XAUUSD BUY 0.1"},
        TemplateCase{"CloseOnly", "{TYPE} {ACTION} {LOT} {COMMENT}", "Close@1234",
                     "Close - - 1234"},
        TemplateCase{"OpenOnly", "{TYPE} {COMMENT} {CLOSE_COMMENT} {OPEN_COMMENT}",
                     "Open@sell@2@77\nEURUSD", "Open 77 - 77"},
        TemplateCase{"FreeText", FULL_TEMPLATE, "gold is moving",
                     "N/A GOLD IS MOVING - - - - - - - -"},
        TemplateCase{"Numbers", "{LOT} {PRICE} {SL} {TP}",
                     "Open@buy@1\nXAUUSD\nPRICE@2750.5\n300\n450", "1.0 2750.5 300 450"},
        TemplateCase{"TinyLot", "{LOT}", "Open@buy@0.00001\nXAUUSD", "1e-05"},
        TemplateCase{"TagTwiceAndLowerCase", "{SYMBOL}/{SYMBOL} {symbol} {NAME}",
                     "Open@buy@1\neurusd", "EURUSD/EURUSD {symbol} {NAME}"},
        TemplateCase{"ValueHoldingALaterTag", "{COMMENT}", "Open@buy@1@{TYPE}\nXAUUSD", "Open"}),
    [](const auto& info) { return std::string(info.param.name); });

class ForwarderTest : public testing::Test
{
protected:
    // Logs in, loads the directory and chooses the given chats.
    void start(json chats, const std::vector<std::int64_t>& chosen, bool switched_on = true,
               const std::string& box = "{SYMBOL} {ACTION}")
    {
        stand_in.reset({{"account", test_account()}, {"chats", std::move(chats)}});
        fixture.start();
        auto& service = *fixture.service;
        ASSERT_EQ(log_in(service.session()).outcome, LoginOutcome::LoggedIn);
        service.inputs().set_forward_enabled(switched_on);
        service.inputs().set_message_box(box);
        ASSERT_TRUE(run_and_wait([&](auto done) {
            service.directory().tg_load_groups([done](bool) { done(); });
            return true;
        }));
        for (const auto id : chosen)
            service.directory().tg_toggle_selection(id);
    }
    TelegramForwarder& forwarder() { return fixture.service->forwarder(); }
    std::vector<std::pair<std::int64_t, std::string>> sent()
    {
        std::vector<std::pair<std::int64_t, std::string>> out;
        for (const auto& s : stand_in.sent())
            out.emplace_back(s["chat_id"].get<std::int64_t>(), s["text"].get<std::string>());
        return out;
    }

    StandIn stand_in;
    TempDir dir;
    TelegramFixture fixture{dir.path()};
};

json chat(const char* kind, std::int64_t raw, const char* title, const char* send = "ok")
{
    return {{"kind", kind}, {"raw_id", raw}, {"title", title}, {"send", send}};
}

TEST_F(ForwarderTest, ForwardsTheFilledAlertToEveryChosenGroupPastAFailure)
{
    start(json::array({chat("channel", 1, "A"), chat("basic", 2, "B", "no_write"),
                       chat("supergroup", 3, "C"), chat("basic", 4, "D")}),
          {-1000000000001, -2, -1000000000003});
    const auto log_before = fixture.log.text();
    std::mutex failed_mutex; // guards failed
    std::vector<std::string> failed;
    forwarder().set_on_forward_failed([&](const std::string& group, const std::string& why) {
        std::lock_guard lock(failed_mutex);
        failed.push_back(group + ": " + why);
    });
    forwarder().forward("Open@buy@0.5\nxauusd", RelayChain{});
    ASSERT_TRUE(eventually([&] { return stand_in.sent().size() == 3; }));
    // The window hears of the refusal; the console does not.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(failed_mutex);
        return !failed.empty();
    }));
    forwarder().set_on_forward_failed({});
    EXPECT_EQ(failed, std::vector<std::string>{"B: " + get_text("tg_no_permission")});
    EXPECT_EQ(sent(),
              (std::vector<std::pair<std::int64_t, std::string>>{{-1000000000001, "XAUUSD BUY"},
                                                                 {-2, "XAUUSD BUY"},
                                                                 {-1000000000003, "XAUUSD BUY"}}));
    EXPECT_EQ(fixture.log.text(), log_before); // forwarding reports nothing
}

TEST_F(ForwarderTest, NothingIsForwardedWhenOffOrNothingIsChosen)
{
    start(json::array({chat("channel", 1, "A")}), {-1000000000001}, false);
    forwarder().forward("Open@buy@0.5\nxauusd", RelayChain{});
    fixture.service->inputs().set_forward_enabled(true);
    fixture.service->directory().tg_deselect_all();
    forwarder().forward("Open@buy@0.5\nxauusd", RelayChain{});
    // A test message on the same loop runs after anything scheduled before it.
    fixture.service->directory().tg_toggle_selection(-1000000000001);
    ASSERT_TRUE(run_and_wait([&](auto done) { return forwarder().tg_send_test(done); }));
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].second, "🧪 [TEST] {SYMBOL} {ACTION}");
    EXPECT_TRUE(fixture.log.contains("[INFO] ✈ Test → A ✅"));
}

TEST_F(ForwarderTest, SwitchedOnButDirectoryNotLoadedForwardsNothing)
{
    stand_in.reset(
        {{"account", test_account()}, {"chats", json::array({chat("channel", 1, "A")})}});
    write_file(dir / "zorq_telegram.json",
               R"({"selected": [-1000000000001], "forward_enabled": true})");
    fixture.start();
    ASSERT_EQ(log_in(fixture.service->session()).outcome, LoginOutcome::LoggedIn);
    fixture.service->inputs().set_forward_enabled(true);
    forwarder().forward("Open@buy@0.5\nxauusd", RelayChain{});
    EXPECT_FALSE(fixture.service->directory().snapshot().loaded);
    EXPECT_TRUE(stand_in.requests_of("sendMessage").empty());
}

TEST_F(ForwarderTest, TestWithoutChoiceGoesToSavedMessages)
{
    start(json::array({chat("channel", 1, "A")}), {}, true, "  hello {SYMBOL}  ");
    ASSERT_TRUE(run_and_wait([&](auto done) { return forwarder().tg_send_test(done); }));
    EXPECT_EQ(sent(), (std::vector<std::pair<std::int64_t, std::string>>{
                          {777000, "🧪 [TEST] hello {SYMBOL}"}}));
    EXPECT_TRUE(fixture.log.contains("[INFO] ✈ Test → Saved Messages ✅"));
}

TEST_F(ForwarderTest, FailedTestIsLogged)
{
    start(json::array({chat("channel", 1, "A", "error:MESSAGE_TOO_LONG")}), {-1000000000001});
    ASSERT_TRUE(run_and_wait([&](auto done) { return forwarder().tg_send_test(done); }));
    EXPECT_TRUE(fixture.log.contains("[ERROR] ❌ TG test error: MESSAGE_TOO_LONG"));
    fixture.service->inputs().set_message_box("   ");
    EXPECT_FALSE(forwarder().tg_send_test());
}

TEST_F(ForwarderTest, SendToSelectedReportsEachGroupAndCounts)
{
    start(json::array({chat("channel", 1, "Ok one"), chat("basic", 2, "Read only", "no_write"),
                       chat("basic", 3, "Refused later", "forbidden_later"),
                       chat("supergroup", 4, "Flood then ok", "flood_once:3"),
                       chat("supergroup", 5, "Flood always", "flood:2"),
                       chat("basic", 6, "Broken", "error:MESSAGE_EMPTY_X")}),
          {-1000000000001, -2, -3, -1000000000004, -1000000000005, -6}, true, "{SYMBOL} as typed");
    ASSERT_TRUE(run_and_wait([&](auto done) { return forwarder().tg_send_to_selected(done); }));
    const auto log = fixture.log.text();
    EXPECT_NE(log.find("[INFO]   ✈ Sent to Ok one ✅"), std::string::npos);
    EXPECT_NE(log.find("[ERROR]   ❌ Read only: No permission"), std::string::npos);
    EXPECT_NE(log.find("[ERROR]   ❌ Refused later: No permission"), std::string::npos);
    EXPECT_EQ(log.find("Flood"), std::string::npos); // flood waits are retried silently
    EXPECT_NE(log.find("[ERROR]   ❌ Broken: MESSAGE_EMPTY_X"), std::string::npos);
    EXPECT_NE(log.find("[INFO] ✈ Telegram: 2 ✅ 4 ❌"), std::string::npos);
    // One attempt each, two for the flood waits; the text is sent as typed.
    EXPECT_EQ(stand_in.sent().size(), 8u);
    EXPECT_EQ(sent()[0].second, "{SYMBOL} as typed");
}

} // namespace
