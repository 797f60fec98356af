#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/localisation.hpp"
#include "support/temp_dir.hpp"
#include "telegram/stand_in.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The language is shared by the whole process, so it is set to English before each case and again
// after it, because status texts are compared word for word.
class SessionTest : public testing::Test
{
protected:
    SessionTest() { set_current_language("en"); }
    ~SessionTest() override { set_current_language("en"); }

    TelegramService& start(const json& script)
    {
        stand_in.reset(script);
        fixture.start();
        return *fixture.service;
    }
    TelegramSession& session() { return fixture.service->session(); }
    // Counts clients, not requests, to show that an action ended before TDLib was needed.
    int clients_started() { return static_cast<int>(stand_in.clients().size()); }

    StandIn stand_in;
    TempDir dir;
    TelegramFixture fixture{dir.path()};
};

struct PhoneCase
{
    const char* name;
    json phone_error;
    LoginOutcome outcome;
    StatusLine status;
};

class SendCodeTest : public SessionTest, public testing::WithParamInterface<PhoneCase>
{
};

TEST_P(SendCodeTest, ShowsTheOutcomeOfTheCodeRequest)
{
    const auto& c = GetParam();
    start({{"account", test_account()}, {"phone_error", c.phone_error}});
    // Two statuses are involved: the returned one is shown while waiting, and the one in the
    // callback replaces it. An empty return would mean that nothing was started and no callback
    // will follow.
    const auto r = run_op([&](auto done) {
        const auto first = session().tg_send_code("  +15550001111 ", done);
        EXPECT_EQ(first, (StatusLine{"📨 Sending OTP...", "#FF9800"}));
        return first.has_value();
    });
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.status, c.status);
    // The number was given with spaces around it and must reach TDLib trimmed.
    EXPECT_EQ(stand_in.requests_of("setAuthenticationPhoneNumber")[0]["phone_number"],
              "+15550001111");
}

// The flood text keeps only the seconds from "retry after 1234". Other messages are cut to 40
// characters, not bytes: the last case ends right after the "ü" of "ünsere", its 40th character,
// although the three umlauts take two bytes each in UTF-8. The leading mark is not counted.
INSTANTIATE_TEST_SUITE_P(
    Table, SendCodeTest,
    testing::Values(PhoneCase{"Accepted",
                              nullptr,
                              LoginOutcome::CodeSent,
                              {"📨 OTP sent! Check Telegram.", "#2196F3"}},
                    PhoneCase{"InvalidPhone",
                              {{"code", 400}, {"message", "PHONE_NUMBER_INVALID"}},
                              LoginOutcome::InvalidPhone,
                              {"❌ Invalid phone!", "#f44336"}},
                    PhoneCase{"FloodWait",
                              {{"code", 429}, {"message", "Too Many Requests: retry after 1234"}},
                              LoginOutcome::FloodWait,
                              {"❌ Flood wait 1234s", "#f44336"}},
                    PhoneCase{"OtherCutTo40",
                              {{"code", 400},
                               {"message", "Zahl ungültig: PHONE_NUMBER_BANNED für ünsere Nummer"}},
                              LoginOutcome::Failed,
                              {"❌ Zahl ungültig: PHONE_NUMBER_BANNED für ü", "#f44336"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, EmptyOrPlaceholderFieldsStartNothing)
{
    start({{"account", test_account()}});
    // The phone placeholder is a translated text, so the comparison must use the current language
    // and, as the next call shows, ignore outer spaces.
    set_current_language("vi");
    EXPECT_FALSE(session().tg_send_code("", {}));
    EXPECT_FALSE(session().tg_send_code(" " + get_text("tg_phone") + " ", {}));
    EXPECT_FALSE(session().tg_verify_code("OTP", "", {}));
    EXPECT_FALSE(session().tg_verify_code("  ", "", {}));
    EXPECT_EQ(clients_started(), 0);
}

TEST_F(SessionTest, LogsInWithoutTwoStepPasswordAndStoresThePhone)
{
    start({{"account", test_account()}});
    // The number to be saved comes from the phone field of the inputs, so it is filled before the
    // login.
    fixture.service->inputs().set_phone_field("+15550001111");
    const auto r = log_in(session());
    EXPECT_EQ(r.outcome, LoginOutcome::LoggedIn);
    EXPECT_EQ(r.status, (StatusLine{"🟢 Connected  •  @annlee", "#4CAF50"}));
    EXPECT_TRUE(session().tg_connected());
    EXPECT_EQ(fixture.service->config().phone(), "+15550001111");
    EXPECT_NE(read_file(dir / "zorq_telegram.json").find("\"phone\": \"+15550001111\""),
              std::string::npos);
#ifndef _WIN32
    // Windows folders take their owner-only access from the profile instead.
    struct stat st
    {
    };
    ASSERT_EQ(::stat((dir / "zorq_telegram_session").c_str(), &st), 0);
    // Mode 0700 leaves the session folder to its owner alone, since it holds what is needed to
    // resume the login.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    // Nothing secret reaches the console.
    EXPECT_EQ(fixture.log.text().find("24680"), std::string::npos);
}

TEST_F(SessionTest, LogsInWithCodeAndPasswordInOnePress)
{
    start({{"account", test_account("s3cret")}});
    const auto r = log_in(session(), "s3cret");
    EXPECT_EQ(r.outcome, LoginOutcome::LoggedIn);
    // A single verify call sends both steps in turn, going on to the password once the code is
    // accepted and the account asks for more.
    EXPECT_EQ(stand_in.requests_of("checkAuthenticationCode").size(), 1u);
    EXPECT_EQ(stand_in.requests_of("checkAuthenticationPassword").size(), 1u);
}

TEST_F(SessionTest, SecondVerifyAfterNeedPasswordSendsOnlyThePassword)
{
    start({{"account", test_account("s3cret")}});
    const auto first = log_in(session(), "2FA"); // the field shows its placeholder
    EXPECT_EQ(first.outcome, LoginOutcome::NeedPassword);
    EXPECT_EQ(first.status, (StatusLine{"⚠️ Need 2FA password!", "#FF9800"}));
    EXPECT_FALSE(session().tg_connected());

    // The code was accepted in the first press and TDLib now waits for a password, so sending
    // 24680 again would be out of order. The session has to skip it and send the password alone.
    const auto wrong =
        run_op([&](auto done) { return session().tg_verify_code("24680", "guess", done); });
    EXPECT_EQ(wrong.status, (StatusLine{"❌ Wrong 2FA password!", "#f44336"}));
    const auto second =
        run_op([&](auto done) { return session().tg_verify_code("24680", "s3cret", done); });
    EXPECT_EQ(second.outcome, LoginOutcome::LoggedIn);
    // Three presses give one code request and two password requests, the wrong guess and the right
    // one.
    EXPECT_EQ(stand_in.requests_of("checkAuthenticationCode").size(), 1u);
    EXPECT_EQ(stand_in.requests_of("checkAuthenticationPassword").size(), 2u);
}

TEST_F(SessionTest, VerifyFailuresShowTheirTexts)
{
    start({{"account", test_account("s3cret")}, {"errors", json::object()}});
    // Before any code request TDLib refuses the code step; its text is cut to 40 characters.
    auto early = run_op([&](auto done) { return session().tg_verify_code("24680", "", done); });
    EXPECT_EQ(early.status, (StatusLine{"❌ Call to checkAuthenticationCode unexpect", "#f44336"}));

    run_op([&](auto done) { return session().tg_send_code("+15550001111", done).has_value(); });
    auto wrong = run_op([&](auto done) { return session().tg_verify_code("11111", "", done); });
    EXPECT_EQ(wrong.outcome, LoginOutcome::WrongCode);
    EXPECT_EQ(wrong.status, (StatusLine{"❌ Wrong OTP code!", "#f44336"}));

    // Any other failure of the password step shows nothing.
    stand_in.set(
        {{"errors", {{"checkAuthenticationPassword", {{"code", 500}, {"message", "INTERNAL"}}}}}});
    // The code is right this time, so the call gets as far as the password step, where the
    // scripted error 500 waits.
    auto other =
        run_op([&](auto done) { return session().tg_verify_code("24680", "s3cret", done); });
    EXPECT_EQ(other.outcome, LoginOutcome::Failed);
    // An empty status differs from an empty text: there is no line to show, although the outcome
    // is Failed.
    EXPECT_FALSE(other.status);
}

TEST_F(SessionTest, AFailedAccountReadAfterTheCodeStepStillLogsIn)
{
    start({{"account", test_account()},
           {"errors", {{"getMe", {{"code", 500}, {"message", "getMe broke"}}}}}});
    const auto r = log_in(session());
    // The account is read after the login is complete, so its failure shows in the status but does
    // not undo the connection.
    EXPECT_EQ(r.status, (StatusLine{"❌ getMe broke", "#f44336"}));
    EXPECT_TRUE(session().tg_connected());
}

TEST_F(SessionTest, UnansweredRequestsAndMissingCredentialsFail)
{
    // Shortened before the service starts, so the unanswered request fails after 200 ms instead of
    // holding up the test.
    fixture.settings.timings.request_deadline = 200ms;
    start({{"account", test_account()}, {"silent", {"setAuthenticationPhoneNumber"}}});
    auto silent =
        run_op([&](auto done) { return session().tg_send_code("+1555", done).has_value(); });
    EXPECT_EQ(silent.status, (StatusLine{"❌ Telegram did not answer in time", "#f44336"}));

    fixture.service.reset(); // td_receive serves the whole process: one service at a time
    TempDir other;
    TelegramFixture unconfigured(other.path());
    unconfigured.settings.api_id = "";
    unconfigured.start();
    auto r = run_op([&](auto done) {
        return unconfigured.service->session().tg_send_code("+1555", done).has_value();
    });
    // The missing credentials are reported through the callback, like an answer from TDLib, and
    // the text is cut at 40 characters in the middle of "configured".
    EXPECT_EQ(r.status, (StatusLine{"❌ Telegram API id and hash are not configu", "#f44336"}));
}

TEST_F(SessionTest, ABrokenLibraryIsFoundAtStartAndRefusedAtTheFirstClient)
{
    fixture.settings.library = dir / "libtdjson.so";
    write_file(*fixture.settings.library, "not a library");
    start({{"account", test_account()}});
    EXPECT_TRUE(fixture.service->available()) << "only looked for at start, not loaded";
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto r =
            run_op([&](auto done) { return session().tg_send_code("+1555", done).has_value(); });
        ASSERT_TRUE(r.status) << attempt;
        EXPECT_EQ(r.status->text.rfind("❌ Telegram client library not availab", 0), 0u)
            << r.status->text;
    }
    EXPECT_FALSE(session().tg_connected());
}

TEST_F(SessionTest, ReconnectWithoutSessionFolderStartsNoClient)
{
    start({{"account", test_account()}});
    // tg_reconnect() returns nothing, so the lambda returns true itself to make run_op() wait for
    // the callback.
    const auto r = run_op([&](auto done) {
        session().tg_reconnect(done);
        return true;
    });
    EXPECT_EQ(r.outcome, LoginOutcome::NotAuthorised);
    EXPECT_FALSE(r.status);
    EXPECT_EQ(clients_started(), 0);
    // Looking for a stored session must not create the folder, or the next start would take it for
    // one.
    EXPECT_FALSE(std::filesystem::exists(dir / "zorq_telegram_session"));
}

TEST_F(SessionTest, ReconnectResumesAStoredSessionWithoutACode)
{
    start({{"account", test_account("s3cret")}});
    ASSERT_EQ(log_in(session(), "s3cret").outcome, LoginOutcome::LoggedIn);
    fixture.service.reset(); // restart
    // Removed so that its later absence proves that the reconnect wrote no settings.
    std::filesystem::remove(dir / "zorq_telegram.json");

    fixture.start();
    const auto r = run_op([&](auto done) {
        session().tg_reconnect(done);
        return true;
    });
    EXPECT_EQ(r.status, (StatusLine{"🟢 Connected  •  @annlee", "#4CAF50"}));
    EXPECT_TRUE(session().tg_connected());
    EXPECT_EQ(stand_in.requests_of("checkAuthenticationCode").size(), 1u); // only the first login
    EXPECT_FALSE(std::filesystem::exists(dir / "zorq_telegram.json")); // reconnect saves nothing
}

TEST_F(SessionTest, ReconnectOfAnUnfinishedLoginIsNotAuthorised)
{
    start({{"account", test_account()}});
    // The code is requested but never entered, so there is a client and a session that is not
    // authorised.
    run_op([&](auto done) { return session().tg_send_code("+15550001111", done).has_value(); });
    const auto r = run_op([&](auto done) {
        session().tg_reconnect(done);
        return true;
    });
    // The reconnect must report this and end, not wait for a code that nobody will type.
    EXPECT_EQ(r.outcome, LoginOutcome::NotAuthorised);
    EXPECT_FALSE(session().tg_connected());
}

TEST_F(SessionTest, LogOutRemovesTheSessionAndAllowsANewLogin)
{
    start({{"account", test_account()}});
    fixture.service->inputs().set_phone_field("+15550001111");
    ASSERT_EQ(log_in(session()).outcome, LoginOutcome::LoggedIn);
    // A folder with content under the second session name checks that removal goes through
    // subfolders and covers both names.
    std::filesystem::create_directories(dir / "zorq_telegram_session.session" / "old");

    const auto r = run_op([&](auto done) {
        session().tg_logout_account(done);
        return true;
    });
    EXPECT_EQ(r.status, (StatusLine{"⚪ Not connected", "#999"}));
    EXPECT_FALSE(session().tg_connected());
    EXPECT_FALSE(std::filesystem::exists(dir / "zorq_telegram_session"));
    EXPECT_FALSE(std::filesystem::exists(dir / "zorq_telegram_session.session"));
    // The account is logged out at Telegram as well, not just forgotten on disk.
    EXPECT_EQ(stand_in.requests_of("logOut").size(), 1u);
    EXPECT_EQ(fixture.service->config().phone(), "+15550001111"); // the settings stay

    // The old client let go of the folder, so a new login can use it.
    EXPECT_EQ(log_in(session()).outcome, LoginOutcome::LoggedIn);
}

TEST_F(SessionTest, LogOutWithoutLoginStillClearsWhatExists)
{
    start({{"account", test_account()}});
    // Here the second name is a plain file, so the cleanup has to handle both kinds.
    write_file(dir / "zorq_telegram_session.session", "stale");
    const auto r = run_op([&](auto done) {
        session().tg_logout_account(done);
        return true;
    });
    EXPECT_EQ(r.outcome, LoginOutcome::LoggedOut);
    EXPECT_FALSE(std::filesystem::exists(dir / "zorq_telegram_session.session"));
    // Without a session folder there is no login to end, so the cleanup is done without starting
    // TDLib.
    EXPECT_EQ(clients_started(), 0);
}

// An active username wins over the names. Otherwise the two names are joined, and an empty one
// leaves no stray space: "Ann" and "" give "Ann". Missing fields count as empty, so an object
// without any gives an empty text.
TEST(AccountDisplay, UsernameElseFirstAndLastName)
{
    const json users[] = {
        {{"first_name", "Ann"},
         {"last_name", "Lee"},
         {"usernames", {{"active_usernames", {"annlee"}}}}},
        {{"first_name", "Ann"}, {"last_name", "Lee"}},
        {{"first_name", "Ann"}, {"last_name", ""}},
        {{"first_name", ""}, {"last_name", "Lee"}},
        json::object(),
    };
    const char* expected[] = {"@annlee", "Ann Lee", "Ann", "Lee", ""};
    for (std::size_t i = 0; i < std::size(users); ++i)
        EXPECT_EQ(account_display(users[i]), expected[i]) << users[i].dump();
}

} // namespace
