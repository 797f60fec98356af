// The real webhook server on a loopback port, driven over HTTP.
#include <atomic>
#include <ostream>
#include <regex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "base/localisation.hpp"
#include "base/version.hpp"
#include "support/loopback_hub.hpp"

namespace fs = std::filesystem;

namespace {

// Reads a text straight from the table of one language, whatever language is current. An unknown
// code gives back the key itself.
std::string get_text_in(const char* code, const char* key)
{
    for (const auto& entry : LANGUAGES())
        if (entry.code == code)
            return std::string(entry.texts->at(key));
    return key;
}

// Written so that each kind of clean-up shows: sell and gbpusd become upper case, 1.2710 loses its
// trailing zero and 450.9 is cut to 450.
const std::string FIRST_EXAMPLE =
    "Close@7781\nOpen@sell@0.25@7782\ngbpusd\nPrice@1.2710\n300\n450.9";

// The server starts in the constructor, so each test begins with a running one. Derived fixtures
// change the timeout or the clock through the constructor arguments, as it is too late to do so in
// the test body.
class WebhookServerFixture : public ::testing::Test, protected LoopbackHub
{
protected:
    explicit WebhookServerFixture(std::chrono::milliseconds read_timeout = std::chrono::seconds(10),
                                  WallClock clock = system_now)
    {
        auto settings = hub_settings();
        // Adds a third place for the signal file, besides the work folder and the common terminal
        // folder.
        settings.extra_files_dirs = {(dir_ / "terminal" / "Files").string()};
        settings.http_limits.read_timeout = read_timeout;
        start_hub(settings, "127.0.0.1", nullptr, std::move(clock));
    }

    // The from address decides whose request allowance is used up. Tests that send many requests
    // pick addresses of their own.
    TestResponse post(const std::string& body, const std::string& type = "text/plain",
                      const std::string& from = "127.0.0.1")
    {
        return http_request(port_, "POST", "/webhook", body, type, from);
    }
    std::string signal_file(const fs::path& folder) const
    {
        return read_file(folder / "mt_signal.txt");
    }
};

TEST_F(WebhookServerFixture, AlertIsWrittenEverywhereAndAnswered)
{
    const auto res = post(FIRST_EXAMPLE);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.content_type, "application/json");
    const auto reply = res.json();
    EXPECT_EQ(reply["status"], "success");
    EXPECT_EQ(reply["message"], "Signal sent to 1 terminals");
    EXPECT_EQ(reply["terminals_count"], 1);
    EXPECT_EQ(reply["rate_limit"],
              (nlohmann::json{{"remaining", 59}, {"limit", 60}, {"window", 60}}));
    EXPECT_TRUE(std::regex_match(reply["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));

    const auto line = signal_file(dir_ / "work");
    const std::regex expected(R"((\d{13})\|7781\|SELL\|0\.25\|7782\|GBPUSD\|1\.271\|300\|450)");
    EXPECT_TRUE(std::regex_match(line, expected)) << line;
    EXPECT_EQ(signal_file(dir_ / "appdata" / "MetaQuotes" / "Terminal" / "Common" / "Files"), line);
    EXPECT_EQ(signal_file(dir_ / "terminal" / "Files"), line);
    EXPECT_EQ(hub_->alert_count(), 1);

    const auto log = read_file(dir_ / "zorq_connector.log");
    EXPECT_NE(log.find("[WEBHOOK] WEBHOOK_RECEIVED - IP: 127.0.0.1, Message: Close@7781\\nOpen@"),
              std::string::npos);
    EXPECT_NE(log.find("[ALERT] ALERT_V3_RECEIVED - Type: C+O, Action: #7781→SELL#7782, Symbol: "
                       "GBPUSD, Lot: 0.25, Price: 1.271, SL: 300, TP: 450, Targets: 1 terminals"),
              std::string::npos);
    // The request's records and lines go out together, and before its reply.
    EXPECT_NE(log.find("[ALERT] SIGNAL_SENT - Signal v3.1 sent to 1 terminals\n"),
              std::string::npos);
    const auto console = console_out_.str();
    const auto alert = console.find("[ALERT] 📥 Alert v3.1: [C+O] #7781→SELL#7782 GBPUSD "
                                    "Lot:0.25 Price:1.271 SL:300 TP:450 → 1 terminals");
    ASSERT_NE(alert, std::string::npos) << console;
    EXPECT_NE(console.find("[SUCCESS] Signal v3.1 sent to 1 terminal(s): " + line, alert),
              std::string::npos)
        << console;
}

struct BadBodyCase
{
    const char* name;
    const char* content_type;
    std::string body;
    int status;
    const char* message; // nullptr: any text
};

// Short test names in the runner's listing.
void PrintTo(const BadBodyCase& c, std::ostream* os) { *os << c.name; }

// Inherits the running server from the fixture and adds the table; each row gets a fresh server,
// so the count of 0 below can't be upset by another row.
class WebhookBadBodies : public WebhookServerFixture,
                         public ::testing::WithParamInterface<BadBodyCase>
{
};

// Each bad body must give a JSON error and leave no trace: no signal file, and no alert counted.
TEST_P(WebhookBadBodies, AnswerErrorAndWriteNothing)
{
    const auto& c = GetParam();
    const auto res = post(c.body, c.content_type);
    ASSERT_EQ(res.status, c.status) << res.body;
    const auto reply = res.json();
    EXPECT_EQ(reply["status"], "error");
    // Rows with nullptr check the status alone; comparing the reply with a null pointer would be
    // wrong.
    if (c.message) {
        EXPECT_EQ(reply["message"], c.message);
    }
    EXPECT_FALSE(fs::exists(dir_ / "work" / "mt_signal.txt"));
    EXPECT_EQ(hub_->alert_count(), 0);
}

// JSON that parses but is no object gives 400, while text that doesn't parse and a message of the
// wrong type give 500. The last body is 1,048,577 bytes, one more than a mebibyte, and gets 413.
// The 60,000 nested brackets must be answered with the depth message, not followed down by
// recursion.
INSTANTIATE_TEST_SUITE_P(
    Bodies, WebhookBadBodies,
    ::testing::Values(
        BadBodyCase{"EmptyJsonObject", "application/json", "{}", 400, "No data received"},
        BadBodyCase{"NeitherMessageNorAction", "application/json", R"({"symbol": "XAUUSD"})", 400,
                    "Empty message"},
        BadBodyCase{"EmptyText", "text/plain", "", 400, "Empty message"},
        BadBodyCase{"JsonList", "application/json", "[1, 2]", 400, nullptr},
        BadBodyCase{"JsonString", "application/json", "\"Close@1\"", 400, nullptr},
        BadBodyCase{"JsonNumber", "application/json", "7", 400, nullptr},
        BadBodyCase{"InvalidJson", "application/json", "{\"message\": ", 500, nullptr},
        BadBodyCase{"MessageNotText", "application/json", R"({"message": [1]})", 500, nullptr},
        BadBodyCase{"NestedSixtyThousandDeep", "application/json",
                    R"({"action": )" + std::string(60'000, '[') + std::string(60'000, ']') + "}",
                    400, "JSON body nested deeper than 64 levels"},
        BadBodyCase{"OverOneMebibyte", "text/plain", std::string(1024 * 1024 + 1, 'x'), 413,
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebhookServerFixture, JsonActionFormBuildsTheOpenMessage)
{
    const auto res =
        post(R"({"action": "SELL", "symbol": "EURUSD", "sl": 50})", "application/json");
    ASSERT_EQ(res.status, 200);
    // Fields missing from the JSON take their defaults: empty comments, 0.0 for lot and price, 0
    // for the target. SELL, EURUSD and 50 come from the body.
    const std::regex expected(R"(\d{13}\|\|SELL\|0\.0\|\|EURUSD\|0\.0\|50\|0)");
    EXPECT_TRUE(std::regex_match(signal_file(dir_ / "work"), expected));
}

// A known path with the wrong method gives 405 and an unknown path 404.
TEST_F(WebhookServerFixture, OtherRoutesAndMethods)
{
    EXPECT_EQ(http_request(port_, "GET", "/webhook").status, 405);
    EXPECT_EQ(http_request(port_, "GET", "/nope").status, 404);
    EXPECT_EQ(http_request(port_, "DELETE", "/ping").status, 405);
    for (const char* method : {"GET", "POST"}) {
        const auto ping = http_request(port_, method, "/ping", "{}", "application/json").json();
        EXPECT_EQ(ping["status"], "ok");
        EXPECT_EQ(ping["version"], VELQUOR_VERSION);
        EXPECT_EQ(ping["app"], "Velquor");
    }
    // The query string must not stop the route from matching. This runs last so that the zero
    // covers all the requests above.
    const auto stats = http_request(port_, "GET", "/rate-limit-status?x=1").json();
    EXPECT_EQ(stats, (nlohmann::json{{"requests_in_window", 0},
                                     {"max_requests", 60},
                                     {"window_seconds", 60},
                                     {"is_blocked", false},
                                     {"block_remaining", 0}}))
        << "ping, status and 405 answers do not count against the limit";
}

TEST_F(WebhookServerFixture, StatusPageShowsCountsAndFormat)
{
    // Sent first so that the page has a count of 1 to show.
    post("Close@1");
    const auto page = http_request(port_, "GET", "/");
    ASSERT_EQ(page.status, 200);
    // rfind with position 0 tests for a prefix, so a charset after the media type is accepted.
    EXPECT_EQ(page.content_type.rfind("text/html", 0), 0u);
    for (const char* piece :
         {"<title>Velquor v3.1</title>", "✅ Velquor v3.1 Active", "POST /webhook",
          "<strong>Total Alerts:</strong> 1",
          "<strong>MetaTrader Running:</strong> 1 enabled / 1 found",
          "Open@{ACTION*}@{LOT*}@{OPEN_COMMENT}", "PRICE@{PRICE}  ( Option Item)",
          "Max 60 requests per 60 seconds", "Block time: 300 seconds"})
        EXPECT_NE(page.body.find(piece), std::string::npos) << piece;
}

// Uses up the 60 requests of one address in English, then switches language for the refused one.
// The reply and the console line are translated, while the log entry keeps its fixed English form.
TEST_F(WebhookServerFixture, RateLimitedReplyIsLocalised)
{
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(post("Close@1", "text/plain", "127.0.0.7").status, 200);
    set_current_language("vi");
    const auto res = post("Close@1", "text/plain", "127.0.0.7");
    // Switched back before the first assertion that could end the test; otherwise a failure would
    // leave the tests that follow in the same process running in Vietnamese.
    set_current_language("en");
    ASSERT_EQ(res.status, 429);
    EXPECT_EQ(res.json()["message"], "Quá nhiều yêu cầu. Vui lòng đợi 300 giây.");
    EXPECT_EQ(res.json()["retry_after"], 300);
    // Looks up the Vietnamese text by its code, since the current language is English again by
    // now.
    EXPECT_NE(console_out_.str().find("[WARNING] ⚠️ " + get_text_in("vi", "request_blocked") +
                                      " - IP: 127.0.0.7"),
              std::string::npos);
    EXPECT_NE(read_file(dir_ / "zorq_connector.log")
                  .find("[WEBHOOK] RATE_LIMITED - IP: 127.0.0.7, Wait: 300s"),
              std::string::npos);
    EXPECT_EQ(post("Close@2", "text/plain", "127.0.0.8").status, 200) << "other addresses go on";
}

// No byte that a terminal would act on: C0 other than the line feed, DEL, C1, U+2028/9.
bool free_of_controls(const std::string& text)
{
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up are negative where char is signed and would count
        // as below 0x20, so each accented letter would look like a control character.
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\n') || b == 0x7F)
            return false;
    }
    // These characters take two or three bytes in UTF-8: U+0085, U+009B, U+2028 and U+2029. They
    // are searched for as whole sequences, because a single byte such as 0x9B also occurs inside
    // ordinary letters.
    for (const char* bad : {"\xC2\x85", "\xC2\x9B", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        if (text.find(bad) != std::string::npos)
            return false;
    return true;
}

TEST_F(WebhookServerFixture, HostileAlertTextIsEscapedInConsoleAndLogButNotInTheSignal)
{
    // Holds terminal escape sequences, and a typed backslash and n followed by text in the shape
    // of a log entry. The typed pair must not be mistaken for a real line feed once it is logged.
    const std::string forged = "Close@7781\x1b]0;owned\x07\\n2024-01-01 00:00:00 | ERROR    | x\n"
                               "Open@BUY@0.1@c\x1b[2J\n"
                               "XAUUSD";
    ASSERT_EQ(post(forged).status, 200);
    // The first 13 characters are the identifier, which changes on each run; all after it is
    // compared byte for byte.
    EXPECT_EQ(signal_file(dir_ / "work").substr(13),
              "|7781\x1b]0;owned\x07\\n2024-01-01 00:00:00 | ERROR    | x|BUY|0.1|c\x1b[2J|XAUUSD|"
              "0.0|0|0")
        << "the signal file keeps the alert's bytes";
    // Not Latin-1, so never written; logged all the same.
    ASSERT_EQ(post("Close@买入\xE2\x80\xA8🚀\xC2\x85 vàng").status, 200);

    const auto log = read_file(dir_ / "zorq_connector.log");
    const auto console = console_out_.str();
    EXPECT_TRUE(free_of_controls(log));
    EXPECT_TRUE(free_of_controls(console));
    EXPECT_TRUE(free_of_controls(log_console_.str()));
    // A backslash from the alert is doubled, so the typed pair reads \\n while the real line feeds
    // read \n, and the two can be told apart.
    EXPECT_NE(log.find("Message: Close@7781\\x1b]0;owned\\x07\\\\n2024-01-01 00:00:00 | ERROR    | "
                       "x\\nOpen@BUY@0.1@c\\x1b[2J\\nXAUUSD..."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Action: #7781\\x1b]0;owned\\x07\\\\n2024"), std::string::npos);
    // The writer's summary line shows the signal with the alert's text escaped.
    EXPECT_NE(console.find("|7781\\x1b]0;owned\\x07\\\\n2024-01-01 00:00:00 | ERROR    | "
                           "x|BUY|0.1|c\\x1b[2J|XAUUSD|0.0|0|0\n"),
              std::string::npos)
        << console;
    EXPECT_NE(log.find("Message: Close@买入\\u2028🚀\\u0085 vàng..."), std::string::npos);
    // Our own texts keep single backslashes.
    EXPECT_NE(console.find("can't encode character '\\u4e70'"), std::string::npos) << console;
}

// All 300 refusals are answered with 429, but console and log each get a single line, so a caller
// can't fill them by sending on.
TEST_F(WebhookServerFixture, AFloodOfRefusalsWritesOneLine)
{
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(post("Close@1", "text/plain", "127.0.0.5").status, 200);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(post("Close@1", "text/plain", "127.0.0.5").status, 429);
    // Counts each place where the text occurs, moving on by one character after a match, so
    // repeated lines are all found.
    const auto count = [](const std::string& text, const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(console_out_.str(), "Rate limit exceeded - IP: 127.0.0.5"), 1u);
    EXPECT_EQ(count(read_file(dir_ / "zorq_connector.log"), "RATE_LIMITED - IP: 127.0.0.5"), 1u);
}

// The replies themselves matter less than the last line: after both broken requests a normal alert
// must still be served.
TEST_F(WebhookServerFixture, MalformedRequestsAreRefusedAndTheServerGoesOn)
{
    const auto garbage = raw_exchange(port_, "THIS IS NOT HTTP\r\n\r\n");
    // Either closing the connection without a word or answering with some 4xx status is accepted;
    // a success or a 5xx is not.
    EXPECT_TRUE(garbage.empty() || garbage.rfind("HTTP/1.1 4", 0) == 0) << garbage;
    const auto huge_header = raw_exchange(port_, "GET /ping HTTP/1.1\r\nHost: x\r\nX-Big: " +
                                                     std::string(64 * 1024, 'a') + "\r\n\r\n");
    EXPECT_TRUE(huge_header.empty() || huge_header.rfind("HTTP/1.1 4", 0) == 0);
    EXPECT_EQ(post("Close@1").status, 200);
}

// Each address sends 4 × 5 = 20 alerts, under the limit of 60, so a refusal would mean that counts
// had leaked between addresses. In all 12 × 20 = 240 must be accepted and counted.
TEST_F(WebhookServerFixture, ManyAddressesAtOnceKeepCountsExactAndFilesWhole)
{
    constexpr int ADDRESSES = 12, ROUNDS = 4, EACH = 5;
    // Comments of different lengths: an unguarded writer would leave a mixed line behind.
    const std::regex whole_line(R"(\d{13}\|x+\|\|0\.0\|\|\|0\.0\|0\|0)");
    // Atomic because the twelve senders add to it at the same time. They record results here and
    // leave the assertions to the main thread.
    std::atomic<int> ok{0};
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<std::thread> senders;
        // The number is captured by value; by reference, a running thread would see it change as
        // the loop goes on. It gives addresses .10 to .21 and comments from 1 to 78 characters
        // long.
        for (int a = 0; a < ADDRESSES; ++a)
            senders.emplace_back([&, a] {
                const auto from = "127.0.0." + std::to_string(10 + a);
                for (int i = 0; i < EACH; ++i)
                    ok += post("Close@" + std::string(1 + a * 7, 'x'), "text/plain", from).status ==
                          200;
            });
        // The files are read after all senders have ended, so a line caught halfway through a
        // write can't fail the check.
        for (auto& t : senders)
            t.join();
        for (const auto& folder :
             {dir_ / "work", dir_ / "terminal" / "Files",
              dir_ / "appdata" / "MetaQuotes" / "Terminal" / "Common" / "Files"})
            EXPECT_TRUE(std::regex_match(signal_file(folder), whole_line)) << signal_file(folder);
    }
    EXPECT_EQ(ok.load(), ADDRESSES * ROUNDS * EACH);
    EXPECT_EQ(hub_->alert_count(), ADDRESSES * ROUNDS * EACH);
    for (int a = 0; a < ADDRESSES; ++a)
        EXPECT_EQ(limiter_.get_stats("127.0.0." + std::to_string(10 + a)).requests_in_window,
                  ROUNDS * EACH);
}

// A clock that never moves: every alert arrives in the same millisecond.
class WebhookServerFrozenClock : public WebhookServerFixture
{
protected:
    WebhookServerFrozenClock()
        : WebhookServerFixture(std::chrono::seconds(10), [] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(1718000000123));
        })
    {
    }
};

// The first alert takes the clock's value and each later one the previous identifier plus one, so
// they end in 123, 124 and 125 though the time stands still.
TEST_F(WebhookServerFrozenClock, AlertsInOneMillisecondGetDistinctRisingIdentifiers)
{
    std::vector<long long> ids;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(post("Close@" + std::to_string(i)).status, 200);
        const auto line = signal_file(dir_ / "work");
        // The identifier is the text before the first bar.
        ids.push_back(std::stoll(line.substr(0, line.find('|'))));
    }
    EXPECT_EQ(ids, (std::vector<long long>{1718000000123, 1718000000124, 1718000000125}));
}

// Read timeout shortened so the stalled client is dropped quickly.
class WebhookServerShortTimeout : public WebhookServerFixture
{
protected:
    WebhookServerShortTimeout()
        : WebhookServerFixture(std::chrono::milliseconds(400))
    {
    }
};

TEST_F(WebhookServerShortTimeout, StallingAndFloodingDoNotHoldUpOtherAlerts)
{
    namespace asio = boost::asio;
    asio::io_context ioc;
    // Keeps the sockets open to the end of the test; closing them early would free the server from
    // the very load being tested.
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> stalled;
    for (int i = 0; i < 20; ++i) {
        auto s = std::make_unique<asio::ip::tcp::socket>(ioc);
        s->connect({asio::ip::make_address("127.0.0.1"), port_});
        // Announces 100 bytes but sends three, so the server is left waiting for the rest of the
        // body.
        asio::write(*s, asio::buffer(std::string(
                            "POST /webhook HTTP/1.1\r\nContent-Length: 100\r\n\r\nClo")));
        stalled.push_back(std::move(s));
    }
    std::atomic<int> refused{0};
    // The flood uses an address of its own: of 150 requests the first 60 pass and the other 90 are
    // refused.
    std::thread flooder([&] {
        for (int i = 0; i < 150; ++i)
            refused += post("Close@1", "text/plain", "127.0.0.99").status == 429;
    });
    // Spread over five addresses, .20 to .24, with six alerts each, so none comes near its limit
    // and all 30 must pass despite the flood and the stalled clients.
    int accepted = 0;
    for (int i = 0; i < 30; ++i)
        accepted += post("Close@" + std::to_string(i), "text/plain",
                         "127.0.0." + std::to_string(20 + i % 5))
                        .status == 200;
    flooder.join();
    EXPECT_EQ(accepted, 30);
    EXPECT_EQ(refused.load(), 90);

    // The stalled clients are dropped: their reads end with the connection closed.
    for (auto& s : stalled) {
        char buf[512];
        boost::system::error_code ec;
        s->read_some(asio::buffer(buf), ec);
        // The server may send an answer before it closes, so reading goes on until an error comes.
        // Both an orderly end and a reset count as closed.
        while (!ec)
            s->read_some(asio::buffer(buf), ec);
        EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    }
}

// Stops and starts the same server object on the same port, so stop() has to release the port and
// leave the object fit for another start().
TEST_F(WebhookServerFixture, StopRefusesThePortAndStartServesAgain)
{
    hub_->http_server().stop();
    EXPECT_TRUE(connection_refused(port_));
    std::string error;
    ASSERT_TRUE(hub_->http_server().start("127.0.0.1", port_, &error)) << error;
    EXPECT_EQ(http_request(port_, "GET", "/ping").status, 200);
}

} // namespace
