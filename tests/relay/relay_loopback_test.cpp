// The relay and the health check against real servers on loopback: other hubs acting as
// slaves, stub servers with odd answers, a listener that never answers and a TLS server.
#include <condition_variable>
#include <future>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "relay/loopback_instances.hpp"
#include "support/probe_listener.hpp"
#include "support/tls_test_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace loopback;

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
        ASSERT_TRUE(
            eventually([&] { return std::filesystem::exists(slave->signal_file()); }, GENEROUS));
        ASSERT_TRUE(eventually([&] { return slave->hub->alert_count() == 1; }, GENEROUS));
        EXPECT_NE(read_file(slave->signal_file()).find("|BUY|0.1|77|XAUUSD|"), std::string::npos);
    }
    ASSERT_TRUE(relay_ptr->wait_idle(GENEROUS));
    EXPECT_NE(console_text().find("[SUCCESS] 📤 Forwarded to Slave: " +
                                  local_url(slave_b.hub->http_server().port(), "/webhook")),
              std::string::npos)
        << console_text();
}

TEST_F(RelayTest, AddressWithATokenIsPostedAsPastedAndHiddenInTheLine)
{
    StubSlave slave({200, "application/json", R"({"status":"success"})"});
    const std::string token = "Zq7-secret_Token9";
    auto relay = make_relay();
    relay->add_row(local_url(slave.server.port(), "/webhook/" + token));
    relay->add_row(local_url(slave.server.port(), "/webhook?token=" + token));
    relay->forward("Close@1", RelayChain{});
    ASSERT_TRUE(relay->wait_idle(GENEROUS));
    // The two rows are separate slaves, served in either order.
    std::set<std::string> targets;
    for (const auto& request : slave.received())
        targets.insert(request.path + "?" + request.query);
    EXPECT_EQ(targets,
              (std::set<std::string>{"/webhook/" + token + "?", "/webhook?token=" + token}));
    EXPECT_EQ(console_text().find("secret"), std::string::npos) << console_text();
    EXPECT_NE(console_text().find("📤 Forwarded to Slave: " +
                                  local_url(slave.server.port(), "/webhook/…")),
              std::string::npos)
        << console_text();
}

TEST_F(RelayTest, AlertTextIsPostedUnchangedAsPlainUtf8Text)
{
    StubSlave slave({200, "application/json", R"({"status":"success"})"});
    auto relay = make_relay();
    relay->add_row(local_url(slave.server.port(), "/webhook/"));
    const std::string alert = "Close@Đơn hàng 北京\nXAUUSD";
    relay->forward(alert, RelayChain{});
    ASSERT_TRUE(relay->wait_idle(GENEROUS));
    const auto received = slave.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/webhook");
    EXPECT_EQ(received[0].content_type, "text/plain");
    EXPECT_EQ(received[0].body, alert);
}

TEST_F(RelayTest, RelayReportsEachSlaveAndSkipsSlavesNotConnected)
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

    relay->forward("Close@1", RelayChain{});
    ASSERT_TRUE(relay->wait_idle(GENEROUS));
    EXPECT_EQ(first.received().size(), 1u);
    EXPECT_EQ(skipped.received().size(), 0u);
    EXPECT_EQ(failing.received().size(), 1u);

    // Slaves are served side by side: the lines come in the order the answers do.
    const auto text = console_text();
    EXPECT_NE(text.find("[SUCCESS] 📤 Forwarded to Slave: http://127.0.0.1:" +
                        std::to_string(first.server.port())),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[WARNING] ⚠️ Slave http://127.0.0.1:" +
                        std::to_string(failing.server.port())),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("... returned 500"), std::string::npos) << text;
    EXPECT_NE(text.find("[ERROR] ❌ Failed to forward to http://127.0.0.1:"), std::string::npos)
        << text;
    EXPECT_EQ(text.find(std::to_string(skipped.server.port())), std::string::npos) << text;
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
    SilentSlave silent;
    EXPECT_EQ(check(local_url(silent.port()), 200ms), CheckOutcome::Error);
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

// Reads each request whole, then writes fixed bytes (maybe none) and closes, until destroyed.
struct RawSlave
{
    explicit RawSlave(std::string answer)
        : acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        thread = std::thread([this, answer = std::move(answer)] {
            while (!stopping) {
                boost::system::error_code ec;
                tcp::socket socket(ioc);
                acceptor.accept(socket, ec);
                if (ec || stopping)
                    return;
                beast::flat_buffer buffer;
                http::request<http::string_body> request;
                http::read(socket, buffer, request, ec);
                asio::write(socket, asio::buffer(answer), ec);
                socket.shutdown(tcp::socket::shutdown_send, ec);
            }
        });
    }
    ~RawSlave()
    {
        stopping = true;
        boost::system::error_code ec;
        tcp::socket poke(ioc);
        poke.connect(acceptor.local_endpoint(), ec);
        thread.join();
    }
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    asio::io_context ioc;
    tcp::acceptor acceptor;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

enum class Fault
{
    NoListener,
    NeverAnswers,
    ClosesWithoutAnswer,
    AnswersNotHttp,
    UntrustedCertificate,
    BadPort
};

struct FaultCase
{
    const char* name;
    Fault fault;
    const char* line_end; // what the cut error text of the failure line begins with
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FailureLines : public RelayTest, public testing::WithParamInterface<FaultCase>
{
};

// The failure line keeps 30 characters of the error: they must say what happened.
TEST_P(FailureLines, BeginWithTheKindOfFailure)
{
    const auto& c = GetParam();
    std::optional<SilentSlave> silent;
    std::optional<RawSlave> raw;
    std::optional<TestCertificate> cert;
    std::optional<TlsPingServer> tls;
    std::string url;
    switch (c.fault) {
    case Fault::NoListener:
        url = local_url(port_without_listener());
        break;
    case Fault::NeverAnswers:
        silent.emplace();
        url = local_url(silent->port());
        break;
    case Fault::ClosesWithoutAnswer:
        raw.emplace("");
        url = local_url(raw->port());
        break;
    case Fault::AnswersNotHttp:
        raw.emplace("HELLO\r\n\r\n");
        url = local_url(raw->port());
        break;
    case Fault::UntrustedCertificate:
        cert.emplace();
        tls.emplace(*cert);
        url = "https://127.0.0.1:" + std::to_string(tls->port());
        break;
    case Fault::BadPort:
        url = "http://127.0.0.1:70000";
        break;
    }
    // Short only where the time-out is the fault: the TLS set-up alone can take longer.
    auto relay = make_relay(c.fault == Fault::NeverAnswers ? 300ms : GENEROUS);
    relay->add_row(url);
    relay->forward("Close@1", RelayChain{});
    ASSERT_TRUE(relay->wait_idle(GENEROUS));
    const auto expected =
        "[ERROR] ❌ Failed to forward to " + relay_address(url).substr(0, 30) + "...: " + c.line_end;
    EXPECT_NE(console_text().find(expected), std::string::npos) << console_text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureLines,
    testing::Values(FaultCase{"NoListener", Fault::NoListener, "refused: "},
                    FaultCase{"NeverAnswers", Fault::NeverAnswers, "timeout: no answer within"},
                    FaultCase{"ClosesWithoutAnswer", Fault::ClosesWithoutAnswer, "closed: "},
                    FaultCase{"AnswersNotHttp", Fault::AnswersNotHttp, "bad answer: "},
                    FaultCase{"UntrustedCertificate", Fault::UntrustedCertificate, "TLS: "},
                    FaultCase{"BadPort", Fault::BadPort, "bad URL: "}),
    [](const auto& info) { return info.param.name; });

} // namespace
