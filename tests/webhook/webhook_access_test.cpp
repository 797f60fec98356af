// The webhook's secret address, its allowed sources and HTTPS, on the real server over
// loopback. Loopback aliases (127.0.0.x) stand for distinct callers.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <gtest/gtest.h>

#include "relay/http_client.hpp"
#include "support/loopback_hub.hpp"
#include "support/probe_listener.hpp"
#include "support/tls_test_server.hpp"
#include "webhook/tls_certificate.hpp"
#include "webhook/webhook_access.hpp"

namespace fs = std::filesystem;

namespace {

const std::string TOKEN = "Sx3-kP_q9ZrT7mW2vB8nC4yL";
const std::string ALERT = "Close@1234";

// Sends `bytes` from `from` and reads until the server ends the connection: true when it
// did so without a byte of answer, false on any answer or when it is still open at the
// deadline.
bool closed_unanswered(std::uint16_t port, const std::string& from, const std::string& bytes)
{
    namespace net = boost::asio;
    net::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    boost::beast::error_code ec;
    stream.socket().open(net::ip::tcp::v4(), ec);
    stream.socket().bind({net::ip::make_address(from), 0}, ec);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect({net::ip::make_address("127.0.0.1"), port}, ec);
    if (ec)
        return false;
    // The reset may come before the write; what counts is what is read.
    net::write(stream.socket(), net::buffer(bytes), ec);
    char scratch[512];
    stream.expires_after(std::chrono::seconds(10));
    const auto got = stream.read_some(net::buffer(scratch), ec);
    return got == 0 && (ec == net::error::eof || ec == net::error::connection_reset);
}

// -- allowed sources ---------------------------------------------------------------------

struct SourceCase
{
    const char* name;
    std::vector<std::string> entries;
    const char* address;
    bool allowed;
};

class SourceMatching : public testing::TestWithParam<SourceCase>
{
};

TEST_P(SourceMatching, AddressIsInsideOrOutside)
{
    const auto& c = GetParam();
    std::string error;
    const auto list = SourceList::parse(c.entries, &error);
    ASSERT_TRUE(list) << error;
    EXPECT_EQ(list->contains(c.address), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SourceMatching,
    testing::Values(
        SourceCase{"ExactV4", {"52.89.214.238"}, "52.89.214.238", true},
        SourceCase{"OtherV4", {"52.89.214.238"}, "52.89.214.239", false},
        SourceCase{"InsideCidr", {"10.1.2.0/24"}, "10.1.2.200", true},
        SourceCase{"OutsideCidr", {"10.1.2.0/24"}, "10.1.3.1", false},
        SourceCase{"OddPrefix", {"10.1.2.128/25"}, "10.1.2.127", false},
        SourceCase{"ZeroPrefixIsEveryV4", {"0.0.0.0/0"}, "203.0.113.9", true},
        SourceCase{"V4EntryMatchesMappedCaller", {"52.32.178.7"}, "::ffff:52.32.178.7", true},
        SourceCase{"MappedEntryMatchesV4Caller", {"::ffff:52.32.178.7"}, "52.32.178.7", true},
        SourceCase{"V6Cidr", {"2001:db8::/32"}, "2001:db8:1::5", true},
        SourceCase{"V6Outside", {"2001:db8::/32"}, "2001:db9::5", false},
        SourceCase{"V4ZeroPrefixIsNotEveryV6", {"0.0.0.0/0"}, "2001:db8::1", false},
        SourceCase{"SpacesTrimmed", {" 127.0.0.2 "}, "127.0.0.2", true},
        SourceCase{"GarbageCallerNeverMatches", {"0.0.0.0/0"}, "unknown", false}),
    [](const auto& info) { return info.param.name; });

TEST(SourceList, EntriesThatAreNoAddressesAreRefused)
{
    for (const auto* entry : {"52.89.214", "10.0.0.0/33", "10.0.0.0/", "::1/129", "host.example",
                              "10.0.0.0/-1", "1.2.3.4/8x", "010.0.0.1", "1.2.3.4.5", "1..2.3"}) {
        std::string error;
        EXPECT_FALSE(SourceList::parse({entry}, &error)) << entry;
        EXPECT_NE(error.find(entry), std::string::npos) << error;
    }
}

TEST(WebhookAccessSettings, InvalidSettingsKeepThePreviousAndNameTheProblem)
{
    WebhookAccess access;
    std::string error;
    ASSERT_TRUE(access.set({true, TOKEN, true, {"127.0.0.2"}}, &error)) << error;
    EXPECT_FALSE(access.set({true, "short", false, {}}, &error));
    EXPECT_EQ(access.token(), TOKEN);
    EXPECT_TRUE(access.problem());
    EXPECT_FALSE(access.set({false, "", true, {"not-an-address"}}, &error));
    EXPECT_FALSE(access.source_allowed("127.0.0.3"));
    ASSERT_TRUE(access.set({}, &error));
    EXPECT_FALSE(access.problem());
    EXPECT_TRUE(access.source_allowed("127.0.0.3"));
}

TEST(WebhookAccessSettings, GeneratedTokensAreValidAndDiffer)
{
    const auto a = generate_webhook_token();
    EXPECT_TRUE(is_valid_webhook_token(a)) << a;
    EXPECT_GE(a.size(), 22u); // at least 128 bits in six-bit characters
    EXPECT_NE(a, generate_webhook_token());
}

TEST(WebhookAccessSettings, FileIsOwnerOnlyAndReadsBack)
{
    TempDir dir;
    const auto file = dir / AccessSettings::FILE_NAME;
    const AccessSettings saved{true, TOKEN, true, {"198.51.100.7", "2001:db8::/48"}};
    ASSERT_FALSE(save_access_settings(file, saved));
    const auto loaded = load_access_settings(file, nullptr);
    EXPECT_EQ(loaded.require_token, saved.require_token);
    EXPECT_EQ(loaded.webhook_token, saved.webhook_token);
    EXPECT_EQ(loaded.restrict_sources, saved.restrict_sources);
    EXPECT_EQ(loaded.allowed_sources, saved.allowed_sources);
#ifndef _WIN32
    const auto perms = fs::status(file).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
    int others = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        others += entry.path() != file;
    EXPECT_EQ(others, 0) << "temporary file left behind";
}

// -- the real server ---------------------------------------------------------------------

class AccessServer : public testing::Test, protected LoopbackHub
{
protected:
    HubSettings hub_settings(const AccessSettings& access)
    {
        auto settings = LoopbackHub::hub_settings();
        settings.access = access;
        return settings;
    }

    void start(const AccessSettings& access, std::shared_ptr<TlsServerContext> tls = nullptr)
    {
        start_hub(hub_settings(access), "127.0.0.1", std::move(tls));
    }

    TestResponse request(const std::string& method, const std::string& target,
                         const std::string& from = "127.0.0.1", const std::string& body = ALERT)
    {
        return http_request(port_, method, target, method == "POST" ? body : "", "text/plain",
                            from);
    }
};

struct RequestCase
{
    const char* name;
    const char* method;
    std::string target;
    int status;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class TokenRequests : public AccessServer, public testing::WithParamInterface<RequestCase>
{
};

TEST_P(TokenRequests, OnlyTheRightTokenPasses)
{
    start({true, TOKEN, false, {}});
    const auto& c = GetParam();
    const auto res = request(c.method, c.target);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (res.status == 403) {
        EXPECT_EQ(res.json()["status"], "error");
    }
    EXPECT_EQ(hub_->alert_count(), c.status == 200 && c.target.starts_with("/webhook") ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TokenRequests,
    testing::Values(RequestCase{"NoToken", "POST", "/webhook", 403},
                    RequestCase{"WrongTokenInPath", "POST", "/webhook/" + TOKEN + "x", 403},
                    RequestCase{"PrefixOfToken", "POST", "/webhook/" + TOKEN.substr(0, 8), 403},
                    RequestCase{"EmptySegment", "POST", "/webhook/", 403},
                    RequestCase{"WrongTokenInQuery", "POST", "/webhook?token=nope", 403},
                    RequestCase{"RightTokenInPath", "POST", "/webhook/" + TOKEN, 200},
                    RequestCase{"RightTokenInPathWithSlash", "POST", "/webhook/" + TOKEN + "/",
                                200},
                    RequestCase{"RightTokenInQuery", "POST", "/webhook?x=1&token=" + TOKEN, 200},
                    RequestCase{"GetWithRightToken", "GET", "/webhook/" + TOKEN, 405},
                    RequestCase{"StatusPageWithout", "GET", "/", 403},
                    RequestCase{"StatusPageWith", "GET", "/?token=" + TOKEN, 200},
                    RequestCase{"RateStatusWithout", "GET", "/rate-limit-status", 403},
                    RequestCase{"RateStatusWith", "GET", "/rate-limit-status?token=" + TOKEN, 200},
                    RequestCase{"PingStaysOpen", "POST", "/ping", 200},
                    RequestCase{"UnknownPath", "GET", "/nothing", 404}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccessServer, WithoutATokenEveryRouteBehavesAsBefore)
{
    start({});
    EXPECT_EQ(request("POST", "/webhook").status, 200);
    EXPECT_EQ(request("GET", "/").status, 200);
    EXPECT_EQ(request("POST", "/webhook/" + TOKEN).status, 404);
    EXPECT_EQ(request("POST", "/webhook?token=" + TOKEN).status, 200);
}

TEST_F(AccessServer, AFloodOfWrongTokensNeverBlocksTheRightOne)
{
    start({true, TOKEN, false, {}});
    const std::string stranger = "127.0.0.5"; // shares the address with the user, as on TradingView
    for (int i = 0; i < WebhookService::TOKEN_FAILURES_PER_MINUTE; ++i)
        ASSERT_EQ(request("POST", "/webhook/guess" + std::to_string(i), stranger).status, 403);
    const auto blocked = request("POST", "/webhook/guess", stranger);
    ASSERT_EQ(blocked.status, 429);
    EXPECT_EQ(blocked.json()["retry_after"], WebhookService::TOKEN_FAILURE_BLOCK_SECONDS);

    const auto right = request("POST", "/webhook/" + TOKEN, stranger);
    ASSERT_EQ(right.status, 200) << right.body;
    // Judged by the alert limiter alone, where the failures never counted.
    EXPECT_EQ(right.json()["rate_limit"]["remaining"], 59);
    EXPECT_EQ(request("POST", "/webhook/guess", stranger).status, 429);
    EXPECT_EQ(request("POST", "/webhook/guess", "127.0.0.6").status, 403);
}

TEST_F(AccessServer, TheTokenNeverReachesTheConsoleOrTheLog)
{
    ProbeListener probe;
    auto settings = hub_settings({true, TOKEN, false, {}});
    settings.lifecycle.probe = {"127.0.0.1", probe.port(), 80};
    settings.lifecycle.allow_private = true;
    settings.lifecycle.check_timeout = std::chrono::seconds(5);
    hub_ = std::make_unique<SignalHub>(settings, limiter_, console_, logger_);

    struct View : ServerLifecycleView
    {
        std::string url;
        bool confirm_port_80(const std::string&, const std::string&) override { return true; }
        void show_error(const std::string&, const std::string& t) override { url = "error " + t; }
        void set_port(int) override {}
        void set_webhook_url(const std::string& u) override { url = u; }
        void show_local_ip_status(const std::string&) override {}
        void server_started(int, const std::string&) override {}
        void server_stopped() override {}
        void connectivity_changed(bool, int) override {}
    } view;
    const auto port = closed_port();
    ASSERT_TRUE(hub_->lifecycle().start_server(std::to_string(port), view)) << view.url;
    port_ = static_cast<std::uint16_t>(port);
    // The window shows the whole address, ready to paste.
    EXPECT_TRUE(view.url.ends_with(":" + std::to_string(port) + "/webhook/" + TOKEN)) << view.url;

    EXPECT_EQ(request("POST", "/webhook/" + TOKEN).status, 200);
    EXPECT_EQ(request("POST", "/webhook/" + TOKEN + "zz").status, 403);
    EXPECT_EQ(request("POST", "/webhook?token=" + TOKEN.substr(1)).status, 403);
    const auto page = request("GET", "/?token=" + TOKEN);
    EXPECT_NE(page.body.find("POST " + view.url), std::string::npos);
    hub_->lifecycle().stop_server(view);

    const auto written = everything_written();
    EXPECT_NE(written.find("/webhook/…"), std::string::npos) << written;
    EXPECT_EQ(written.find(TOKEN.substr(1, 12)), std::string::npos) << written;
}

TEST_F(AccessServer, UnlistedSourcesAreClosedUnansweredBeforeAnythingIsRead)
{
    start({false, "", true, {"127.0.0.2", "127.0.1.0/24"}});
    for (const auto* allowed : {"127.0.0.2", "127.0.1.9"}) {
        EXPECT_EQ(request("POST", "/ping", allowed).status, 200) << allowed;
        EXPECT_EQ(request("POST", "/webhook", allowed).status, 200) << allowed;
    }
    for (const auto* path : {"/ping", "/webhook", "/", "/rate-limit-status"}) {
        const auto res = request(
            std::string(path) == "/ping" || std::string(path) == "/webhook" ? "POST" : "GET", path,
            "127.0.0.3");
        EXPECT_EQ(res.status, 0) << path;
    }
    // Closed without waiting for a body that is announced but never sent.
    EXPECT_TRUE(closed_unanswered(port_, "127.0.0.4",
                                  "POST /webhook HTTP/1.1\r\nHost: x\r\n"
                                  "Content-Length: 100000\r\n\r\n"));
    EXPECT_TRUE(closed_unanswered(port_, "127.0.0.4", ""));
    EXPECT_EQ(hub_->alert_count(), 2);

    // Changed while running: the next connection is judged by the new list.
    std::string error;
    ASSERT_TRUE(hub_->access().set({false, "", true, {"127.0.0.3"}}, &error)) << error;
    EXPECT_EQ(request("POST", "/ping", "127.0.0.3").status, 200);
    EXPECT_EQ(request("POST", "/ping", "127.0.0.2").status, 0);
}

// -- HTTPS -------------------------------------------------------------------------------

TEST(TlsLoading, BadPairsStopTheStartWithAClearReason)
{
    TempDir dir;
    const TestCertificate good({"DNS:alerts.example.test,IP:127.0.0.1"});
    const TestCertificate expired({"IP:127.0.0.1", -7200, -3600});
    const TestCertificate future({"IP:127.0.0.1", 3600, 7200});
    const TestCertificate other;
    write_file(dir / "good.pem", good.cert_pem);
    write_file(dir / "good.key", good.key_pem);
    write_file(dir / "expired.pem", expired.cert_pem);
    write_file(dir / "expired.key", expired.key_pem);
    write_file(dir / "future.pem", future.cert_pem);
    write_file(dir / "future.key", future.key_pem);
    write_file(dir / "other.key", other.key_pem);
    write_file(dir / "garbage.pem", "not a certificate");

    struct Case
    {
        const char* cert;
        const char* key;
        const char* reason;
    };
    for (const auto& c : {Case{"expired.pem", "expired.key", "has expired"},
                          Case{"future.pem", "future.key", "not valid yet"},
                          Case{"good.pem", "other.key", "does not belong"},
                          Case{"garbage.pem", "good.key", "not a PEM certificate"},
                          Case{"missing.pem", "good.key", "Cannot read the TLS certificate"},
                          Case{"good.pem", "missing.key", "Cannot read the TLS key"},
                          Case{"good.pem", "garbage.pem", "Cannot load the TLS key"}}) {
        std::string error;
        EXPECT_FALSE(load_tls({dir / c.cert, dir / c.key}, &error)) << c.cert << " " << c.key;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }

    std::string error;
    const auto loaded = load_tls({dir / "good.pem", dir / "good.key"}, &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(certificate_host(loaded->info), "alerts.example.test");
}

class TlsServer : public AccessServer
{
protected:
    void start_tls(const TestCertificate& cert)
    {
        write_file(dir_ / "cert.pem", cert.cert_pem);
        write_file(dir_ / "key.pem", cert.key_pem);
        std::string error;
        auto tls = load_tls({dir_ / "cert.pem", dir_ / "key.pem"}, &error);
        ASSERT_TRUE(tls) << error;
        start({true, TOKEN, false, {}}, tls->context);
    }

    HttpResult post(const std::string& url)
    {
        HttpClientSettings settings;
        settings.extra_ca_file = dir_ / "cert.pem";
        AsyncHttpClient client(settings);
        return post_and_wait(client, {url, ALERT, "text/plain", {}});
    }
};

TEST_F(TlsServer, VerifyingClientIsServedAndAWrongNameIsRefused)
{
    start_tls(TestCertificate({"IP:127.0.0.1"}));
    const auto base = ":" + std::to_string(port_) + "/webhook/" + TOKEN;
    const auto ok = post("https://127.0.0.1" + base);
    ASSERT_EQ(ok.failure, HttpFailure::None) << ok.error;
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(post("https://127.0.0.1:" + std::to_string(port_) + "/webhook").status, 403);
    // Trusted, but issued for 127.0.0.1 and reached as localhost.
    EXPECT_EQ(post("https://localhost" + base).failure, HttpFailure::Tls);
    // Plain HTTP to the TLS port is no request at all.
    EXPECT_EQ(request("POST", "/webhook/" + TOKEN).status, 0);
    EXPECT_EQ(hub_->alert_count(), 1);
}

// Over HTTPS as over HTTP: an unlisted caller's hello is never answered and its connection
// is closed at once, long before a handshake deadline would; a listed caller is served.
TEST_F(TlsServer, UnlistedSourcesGetNoHandshake)
{
    const TestCertificate cert({"IP:127.0.0.1"});
    write_file(dir_ / "cert.pem", cert.cert_pem);
    write_file(dir_ / "key.pem", cert.key_pem);
    std::string error;
    auto tls = load_tls({dir_ / "cert.pem", dir_ / "key.pem"}, &error);
    ASSERT_TRUE(tls) << error;
    auto settings = hub_settings({false, "", true, {"127.0.0.1"}});
    settings.http_limits.handshake_timeout = std::chrono::minutes(1);
    start_hub(settings, "127.0.0.1", tls->context);

    const auto ok = post("https://127.0.0.1:" + std::to_string(port_) + "/webhook");
    ASSERT_EQ(ok.failure, HttpFailure::None) << ok.error;
    EXPECT_EQ(ok.status, 200) << ok.body;
    // The first bytes of a ClientHello.
    EXPECT_TRUE(closed_unanswered(port_, "127.0.0.3", std::string("\x16\x03\x01\x02\x00\x01", 6)));
    EXPECT_EQ(hub_->alert_count(), 1);
}

} // namespace
