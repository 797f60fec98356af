// The relay and the health check against real servers on loopback: other hubs acting as
// slaves, stub servers with odd answers, a listener that never answers and a TLS server.
#include <condition_variable>
#include <future>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "relay/slave_relay.hpp"
#include "shell/app_logger.hpp"
#include "shell/console_log.hpp"
#include "shell/signal_hub.hpp"
#include "support/probe_listener.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_test_server.hpp"
#include "webhook/http_server.hpp"
#include "webhook/rate_limiter.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto GENEROUS = 20s;

template <class Pred> bool wait_until(Pred pred, std::chrono::milliseconds limit = GENEROUS)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string local_url(std::uint16_t port, const std::string& path = "")
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A whole application on loopback: its own folder, console and webhook server.
struct Instance
{
    Instance()
    {
        HubSettings settings;
        settings.folders.working_dir = dir.path();
        settings.folders.appdata = [] { return std::optional<std::filesystem::path>(); };
        hub = std::make_unique<SignalHub>(settings, limiter, console, logger);
        std::string error;
        if (!hub->http_server().start("127.0.0.1", 0, &error))
            throw std::runtime_error(error);
    }

    std::filesystem::path signal_file() const { return dir / SIGNAL_FILE; }
    std::string webhook_url() const { return local_url(hub->http_server().port(), "/webhook"); }

    TempDir dir;
    RateLimiter limiter;
    std::ostringstream out;
    ConsoleLog console{out};
    AppLogger logger;
    std::unique_ptr<SignalHub> hub;
};

// A slave stand-in that answers every request the same way and keeps what it was sent.
struct StubSlave
{
    explicit StubSlave(HttpResponse answer)
        : server([this, answer](const HttpRequest& request) {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            return answer;
        })
    {
        std::string error;
        if (!server.start("127.0.0.1", 0, &error))
            throw std::runtime_error(error);
    }

    std::vector<HttpRequest> received()
    {
        std::lock_guard lock(mutex);
        return requests;
    }

    std::mutex mutex; // guards requests
    std::vector<HttpRequest> requests;
    HttpServer server;
};

// Accepts one connection, reports it, and holds it unanswered until released.
struct HangingSlave
{
    HangingSlave()
        : acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        thread = std::thread([this] {
            boost::system::error_code ec;
            tcp::socket socket(ioc);
            acceptor.accept(socket, ec);
            accepted.set_value();
            release_signal.get_future().wait();
        });
    }
    ~HangingSlave()
    {
        release();
        thread.join();
    }
    void release()
    {
        std::call_once(released, [this] { release_signal.set_value(); });
    }
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    asio::io_context ioc;
    tcp::acceptor acceptor;
    std::promise<void> accepted;
    std::promise<void> release_signal;
    std::once_flag released;
    std::thread thread;
};

std::uint16_t port_without_listener() { return closed_port(); }

class RelayTest : public testing::Test
{
protected:
    std::unique_ptr<SlaveRelay> make_relay(std::chrono::milliseconds timeout = 5000ms)
    {
        SlaveRelaySettings settings;
        settings.config_file = dir / MULTI_ACCOUNT_FILE;
        settings.http.connect_timeout = timeout;
        settings.http.answer_timeout = timeout;
        return std::make_unique<SlaveRelay>(settings, console);
    }

    // After the relay's workers are done, so the console is no longer written.
    std::string console_text() { return out.str(); }

    TempDir dir;
    std::ostringstream out;
    ConsoleLog console{out};
};

TEST_F(RelayTest, AcceptedAlertReachesSlaveHubsThatWriteTheirOwnSignalFiles)
{
    Instance master;
    Instance slave_a;
    Instance slave_b;
    auto relay = make_relay();
    auto* relay_ptr = relay.get();
    // A bare host:port row and a full webhook URL.
    relay->add_row("127.0.0.1:" + std::to_string(slave_a.hub->http_server().port()));
    relay->add_row(slave_b.webhook_url());
    master.hub->set_slave_forwarder(std::move(relay));

    HttpClient client;
    const auto reply =
        client.post(master.webhook_url(), "Open@BUY@0.1@77\nXAUUSD\n300\n600", "text/plain");
    ASSERT_TRUE(reply.answered()) << reply.error;
    EXPECT_EQ(reply.status, 200) << reply.body;

    for (auto* slave : {&slave_a, &slave_b}) {
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(slave->signal_file()); }));
        ASSERT_TRUE(wait_until([&] { return slave->hub->alert_count() == 1; }));
        EXPECT_NE(read_file(slave->signal_file()).find("|BUY|0.1|77|XAUUSD|"), std::string::npos);
    }
    ASSERT_TRUE(relay_ptr->wait_idle(GENEROUS));
    EXPECT_NE(console_text().find("[SUCCESS] 📤 Forwarded to Slave: " +
                                  local_url(slave_b.hub->http_server().port(), "/webhook")),
              std::string::npos)
        << console_text();
}

TEST_F(RelayTest, AlertTextIsPostedUnchangedAsPlainUtf8Text)
{
    StubSlave slave({200, "application/json", R"({"status":"success"})"});
    auto relay = make_relay();
    relay->add_row(local_url(slave.server.port(), "/webhook/"));
    const std::string alert = "Close@Đơn hàng 北京\nXAUUSD";
    relay->forward(alert);
    ASSERT_TRUE(relay->wait_idle(GENEROUS));
    const auto received = slave.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/webhook");
    EXPECT_EQ(received[0].content_type, "text/plain");
    EXPECT_EQ(received[0].body, alert);
}

TEST_F(RelayTest, RelayFollowsRowOrderAndSkipsSlavesNotConnected)
{
    StubSlave first({200, "application/json", "{}"});
    StubSlave skipped({200, "application/json", "{}"});
    StubSlave failing({500, "application/json", "{}"});
    auto relay = make_relay();
    relay->add_row(local_url(first.server.port()));
    relay->add_row(local_url(skipped.server.port()));
    relay->add_row(local_url(failing.server.port()));
    relay->add_row(local_url(port_without_listener()));
    // Row 1 failed its check: it has a record that is not "connected". Rows 2 and 3 have none.
    relay->apply_outcome(0, CheckOutcome::Connected);
    relay->apply_outcome(1, CheckOutcome::Connected);
    relay->apply_outcome(1, CheckOutcome::Offline);

    relay->forward("Close@1");
    ASSERT_TRUE(relay->wait_idle(GENEROUS));
    EXPECT_EQ(first.received().size(), 1u);
    EXPECT_EQ(skipped.received().size(), 0u);
    EXPECT_EQ(failing.received().size(), 1u);

    const auto text = console_text();
    const auto success = text.find("[SUCCESS] 📤 Forwarded to Slave: ");
    const auto warning = text.find("[WARNING] ⚠️ Slave http://127.0.0.1:" +
                                   std::to_string(failing.server.port()));
    const auto error = text.find("[ERROR] ❌ Failed to forward to http://127.0.0.1:");
    ASSERT_NE(success, std::string::npos) << text;
    ASSERT_NE(warning, std::string::npos) << text;
    ASSERT_NE(error, std::string::npos) << text;
    EXPECT_LT(success, warning);
    EXPECT_LT(warning, error);
    EXPECT_NE(text.find("... returned 500"), std::string::npos) << text;
    // The relay never changes a status.
    EXPECT_EQ(relay->records()[0].status, STATUS_CONNECTED);
}

TEST_F(RelayTest, HangingSlaveDoesNotDelayTheMastersReply)
{
    Instance master;
    HangingSlave hanging;
    // Long time-outs: only the held connection ends the relay here.
    auto relay = make_relay(60s);
    auto* relay_ptr = relay.get();
    relay->add_row(local_url(port_without_listener())); // down
    relay->add_row(local_url(hanging.port()));
    master.hub->set_slave_forwarder(std::move(relay));

    HttpClient client;
    const auto reply = client.post(master.webhook_url(), "Close@1", "text/plain");
    ASSERT_TRUE(reply.answered()) << reply.error;
    EXPECT_EQ(reply.status, 200);

    // The reply is here while the relay still waits on the hanging slave.
    ASSERT_EQ(hanging.accepted.get_future().wait_for(GENEROUS), std::future_status::ready);
    EXPECT_FALSE(relay_ptr->wait_idle(0ms));
    hanging.release();
    ASSERT_TRUE(relay_ptr->wait_idle(GENEROUS));
}

class HealthCheckTest : public RelayTest
{
protected:
    CheckOutcome check(const std::string& row_url, std::chrono::milliseconds timeout = 5000ms)
    {
        return make_relay(timeout)->check_url(row_url);
    }
};

TEST_F(HealthCheckTest, RunningSlaveIsConnected)
{
    Instance slave;
    EXPECT_EQ(check(slave.webhook_url()), CheckOutcome::Connected);
}

TEST_F(HealthCheckTest, PortWithoutListenerIsOffline)
{
    EXPECT_EQ(check("127.0.0.1:" + std::to_string(port_without_listener())), CheckOutcome::Offline);
}

TEST_F(HealthCheckTest, ListenerThatNeverAnswersIsErrorAfterTheTimeout)
{
    // Listens but never accepts: the connection completes in the backlog, no answer comes.
    asio::io_context ioc;
    tcp::acceptor silent(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    EXPECT_EQ(check(local_url(silent.local_endpoint().port()), 200ms), CheckOutcome::Error);
}

TEST_F(HealthCheckTest, OddAnswersAreErrors)
{
    for (const HttpResponse& answer :
         {HttpResponse{200, "text/html", "<html>ok</html>"},
          HttpResponse{200, "application/json", R"({"status":"down"})"},
          HttpResponse{503, "application/json", R"({"status":"ok"})"}}) {
        StubSlave slave(answer);
        EXPECT_EQ(check(local_url(slave.server.port())), CheckOutcome::Error) << answer.body;
        const auto received = slave.received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].path, "/ping");
        EXPECT_EQ(received[0].body, "{}");
        EXPECT_EQ(received[0].content_type, "application/json");
    }
}

TEST_F(HealthCheckTest, UnparsableAddressIsError)
{
    EXPECT_EQ(check("127.0.0.1:notaport"), CheckOutcome::Error);
    EXPECT_EQ(check("http://127.0.0.1:70000"), CheckOutcome::Error);
    EXPECT_EQ(check("http://"), CheckOutcome::Error);
    EXPECT_EQ(check("http://a b"), CheckOutcome::Error);
}

TEST_F(HealthCheckTest, StartCheckReportsOnTheWorker)
{
    Instance slave;
    auto relay = make_relay();
    relay->add_row("   ");
    relay->add_row(slave.webhook_url());
    EXPECT_FALSE(relay->start_check(0, [](CheckOutcome) { FAIL() << "empty row was checked"; }));
    std::promise<CheckOutcome> outcome;
    ASSERT_TRUE(relay->start_check(1, [&](CheckOutcome o) { outcome.set_value(o); }));
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(GENEROUS), std::future_status::ready);
    EXPECT_EQ(future.get(), CheckOutcome::Connected);
    ASSERT_TRUE(relay->wait_idle(GENEROUS));
}

TEST_F(HealthCheckTest, HttpsSlaveWithUntrustedCertificateIsError)
{
    TestCertificate cert;
    TlsPingServer server(cert);
    EXPECT_EQ(check("https://127.0.0.1:" + std::to_string(server.port())), CheckOutcome::Error);
}

TEST_F(HealthCheckTest, HttpsSlaveWithTrustedCertificateIsConnected)
{
    TestCertificate cert;
    TlsPingServer server(cert);
    write_file(dir / "ca.pem", cert.cert_pem);
    SlaveRelaySettings settings;
    settings.http.extra_ca_file = dir / "ca.pem";
    SlaveRelay relay(settings, console);
    EXPECT_EQ(relay.check_url("https://127.0.0.1:" + std::to_string(server.port()) + "/webhook"),
              CheckOutcome::Connected);
}

TEST_F(HealthCheckTest, HttpsCertificateMustNameTheHost)
{
    // Trusted, but issued for 127.0.0.1 and reached as localhost.
    TestCertificate cert;
    TlsPingServer server(cert);
    write_file(dir / "ca.pem", cert.cert_pem);
    SlaveRelaySettings settings;
    settings.http.extra_ca_file = dir / "ca.pem";
    SlaveRelay relay(settings, console);
    EXPECT_EQ(relay.check_url("https://localhost:" + std::to_string(server.port())),
              CheckOutcome::Error);
}

} // namespace
