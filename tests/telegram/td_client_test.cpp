#include <cstdlib>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "telegram/async_bridge.hpp"
#include "telegram/stand_in.hpp"
#include "telegram/td_client.hpp"
#include "telegram/td_errors.hpp"
#include "telegram/td_json_library.hpp"

namespace {

namespace asio = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;

// Runs a coroutine on the bridge and waits for its value.
template <typename T> T on_bridge(AsyncBridge& bridge, asio::awaitable<T> coroutine)
{
    auto future = asio::co_spawn(bridge.loop(), std::move(coroutine), asio::use_future);
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
}

TEST(AsyncBridge, RunsCoroutinesInOrderAndReportsEscapedFailures)
{
    std::promise<std::string> escaped;
    AsyncBridge bridge([&](const std::string& what) { escaped.set_value(what); });
    std::vector<int> order;
    for (int i = 0; i < 3; ++i)
        bridge.run([](std::vector<int>& out, int i) -> asio::awaitable<void> {
            out.push_back(i);
            co_return;
        }(order, i));
    bridge.run([]() -> asio::awaitable<void> {
        throw std::runtime_error("lost coroutine");
        co_return;
    }());
    auto what = escaped.get_future();
    ASSERT_EQ(what.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(what.get(), "lost coroutine");
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(AsyncBridge, StopEndsTheLoopWithWorkPending)
{
    AsyncBridge bridge;
    bridge.run([]() -> asio::awaitable<void> { co_await pause_for(1h); }());
    bridge.shutdown(); // returns although a coroutine still waits
    SUCCEED();
}

struct ClientFixture : testing::Test
{
    ClientFixture()
    {
        std::string error;
        library = TdJsonLibrary::load(StandIn::path(), &error);
        receiver = std::make_unique<TdReceiver>(*library, bridge.loop());
    }
    ~ClientFixture() override
    {
        bridge.shutdown();
        receiver->stop();
        client.reset();
    }
    std::shared_ptr<TdClient> make_client(std::chrono::milliseconds deadline = 5s)
    {
        std::promise<std::shared_ptr<TdClient>> made;
        bridge.post([&] {
            made.set_value(TdClient::create(*library, *receiver, bridge.loop(), deadline));
        });
        return made.get_future().get();
    }
    StandIn stand_in;
    AsyncBridge bridge;
    std::unique_ptr<TdJsonLibrary> library;
    std::unique_ptr<TdReceiver> receiver;
    std::shared_ptr<TdClient> client;
};

TEST_F(ClientFixture, AnswersAreMatchedToTheirRequestsAndStateFollowsUpdates)
{
    client = make_client();
    auto [first, second, state] =
        on_bridge(bridge,
                  [](std::shared_ptr<TdClient> c)
                      -> asio::awaitable<std::tuple<TdAnswer, TdAnswer, std::string>> {
                      json bad = {{"@type", "getMe"}};
                      json good = {{"@type", "getAuthorizationState"}};
                      auto a = co_await c->request(std::move(bad));
                      auto b = co_await c->request(std::move(good));
                      co_return std::tuple{a, b, c->authorization_state()};
                  }(client));
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error->message,
              "Initialization parameters are needed: call setTdlibParameters first");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value["@type"], "authorizationStateWaitTdlibParameters");
    EXPECT_EQ(state, "authorizationStateWaitTdlibParameters");
}

TEST_F(ClientFixture, AnUnansweredRequestEndsAtItsDeadline)
{
    stand_in.set({{"silent", {"getAuthorizationState"}}});
    client = make_client(100ms);
    auto answer = on_bridge(bridge, [](std::shared_ptr<TdClient> c) -> asio::awaitable<TdAnswer> {
        json request = {{"@type", "getAuthorizationState"}};
        co_return co_await c->request(std::move(request));
    }(client));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error->code, TD_TIMEOUT_CODE);
}

TEST_F(ClientFixture, NewMessagesReachTheHandler)
{
    TempDir dir;
    stand_in.set({{"account", test_account()}});
    client = make_client();
    std::promise<json> message;
    bridge.post(
        [&] { client->set_new_message_handler([&](const json& m) { message.set_value(m); }); });
    // Log in by hand so the client is ready.
    on_bridge(bridge, [](std::shared_ptr<TdClient> c, std::string db) -> asio::awaitable<void> {
        json params = {{"@type", "setTdlibParameters"},
                       {"database_directory", db},
                       {"api_id", 1},
                       {"api_hash", "x"}};
        co_await c->request(std::move(params));
        json phone = {{"@type", "setAuthenticationPhoneNumber"}, {"phone_number", "+1"}};
        co_await c->request(std::move(phone));
        json code = {{"@type", "checkAuthenticationCode"}, {"code", "24680"}};
        co_await c->request(std::move(code));
        co_await c->wait_for_state(
            [](const std::string& s) { return s == "authorizationStateReady"; }, 5s);
    }(client, (dir / "db").string()));
    stand_in.control({{"incoming", {{"chat_id", -100123}, {"text", "BUY XAUUSD"}}}});
    auto got = message.get_future();
    ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(got.get()["content"]["text"]["text"], "BUY XAUUSD");
}

struct ErrorCase
{
    const char* name;
    int code;
    const char* message;
    TdFailure kind;
    int seconds;
};

class ErrorClassification : public testing::TestWithParam<ErrorCase>
{
};

TEST_P(ErrorClassification, MapsTdlibErrors)
{
    const auto& c = GetParam();
    const auto got = classify_td_error(TdError{c.code, c.message});
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.seconds, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorClassification,
    testing::Values(
        ErrorCase{"InvalidPhone", 400, "PHONE_NUMBER_INVALID", TdFailure::InvalidPhone, 0},
        ErrorCase{"FloodRetryAfter", 429, "Too Many Requests: retry after 321",
                  TdFailure::FloodWait, 321},
        ErrorCase{"FloodWaitName", 420, "FLOOD_WAIT_75", TdFailure::FloodWait, 75},
        ErrorCase{"RetryAfterNeeds429", 400, "retry after 5", TdFailure::Other, 0},
        ErrorCase{"InvalidCode", 400, "PHONE_CODE_INVALID", TdFailure::InvalidCode, 0},
        ErrorCase{"ExpiredCode", 400, "PHONE_CODE_EXPIRED", TdFailure::InvalidCode, 0},
        ErrorCase{"WrongPassword", 400, "PASSWORD_HASH_INVALID", TdFailure::WrongPassword, 0},
        ErrorCase{"NoWriteAccess", 400, "Have no write access to the chat", TdFailure::NoPermission,
                  0},
        ErrorCase{"AdminRights", 400, "Need administrator rights in the channel chat",
                  TdFailure::NoPermission, 0},
        ErrorCase{"WriteForbidden", 400, "CHAT_WRITE_FORBIDDEN", TdFailure::NoPermission, 0},
        ErrorCase{"Unexpected", 400, "Call to checkAuthenticationCode unexpected", TdFailure::Other,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets the library's environment variable; an empty path unsets it.
void set_library_variable(const std::filesystem::path& file)
{
#ifdef _WIN32
    const std::string name(TdJsonLibrary::ENV_PATH);
    ::_wputenv_s(std::wstring(name.begin(), name.end()).c_str(), file.c_str());
#else
    if (file.empty())
        ::unsetenv(TdJsonLibrary::ENV_PATH);
    else
        ::setenv(TdJsonLibrary::ENV_PATH, file.c_str(), 1);
#endif
}

TEST(TdJsonLibrary, IsLookedForBesideTheExecutableThenInTheEnvironment)
{
    TempDir exe_dir, other;
    // A folder in Chinese: on Windows the variable must be read wide.
    const auto custom = other.path() / std::filesystem::path(u8"库") / "custom.so";
    std::filesystem::create_directories(custom.parent_path());
    write_file(custom, "x");
    set_library_variable(custom);
    EXPECT_EQ(TdJsonLibrary::locate(exe_dir.path()), custom);
    write_file(exe_dir / TdJsonLibrary::FILE_NAME, "x");
    EXPECT_EQ(TdJsonLibrary::locate(exe_dir.path()), exe_dir / TdJsonLibrary::FILE_NAME);
    set_library_variable(other / "missing.so");
    EXPECT_EQ(TdJsonLibrary::locate(other.path()), std::nullopt);
    set_library_variable({});
}

TEST(TdJsonLibrary, RefusesFilesThatAreNotTheLibrary)
{
    TempDir dir;
    write_file(dir / "libtdjson.so", "not a library");
    std::string error;
    EXPECT_EQ(TdJsonLibrary::load(dir / "libtdjson.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
    // A real shared library without TDLib's functions.
#ifdef _WIN32
    EXPECT_EQ(TdJsonLibrary::load("kernel32.dll", &error), nullptr);
#else
    EXPECT_EQ(TdJsonLibrary::load("libm.so.6", &error), nullptr);
#endif
    EXPECT_EQ(error, "missing function td_create_client_id");
}

TEST(TdJsonLibrary, TurnsTdlibsOwnLogDownWhenLoaded)
{
    StandIn stand_in;
    std::string error;
    auto library = TdJsonLibrary::load(StandIn::path(), &error);
    ASSERT_NE(library, nullptr) << error;
    const auto executed = stand_in.control({{"get", "executed"}});
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0]["@type"], "setLogVerbosityLevel");
    EXPECT_LE(executed[0]["new_verbosity_level"].get<int>(), 1);
}

} // namespace
