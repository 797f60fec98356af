#include "tls_load.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "bench_process.hpp"
#include "hello_storm.hpp"
#include "load_client.hpp"
#include "support/probe_listener.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_test_server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const std::string ALERT = "Close@7781\nOpen@sell@0.25@7782\ngbpusd\nPrice@1.2710\n300\n450.9";
const std::string TOKEN = "benchTokenbenchToken-_0123456789";
constexpr int ALERTS_PER_ADDRESS = 50; // under the limiter's 60 a minute
constexpr int HANDSHAKE_CALLERS = 4;

// The server lets 127.0.0.0/10 in, where SourceAddresses hands out the alerts' addresses.
const std::string ALLOWED_SOURCES = "127.0.0.0/10";
// The hostile storm: stalled hellos from unlisted addresses, at the rate and spread that
// once locked allowed callers out, with an alert from an allowed address every
// STORM_ALERT_PERIOD meanwhile.
const auto UNLISTED_FIRST = asio::ip::make_address_v4("127.100.0.1");
constexpr int UNLISTED_ADDRESSES = 625;
constexpr int UNLISTED_RATE = 1500;
constexpr auto STORM_ALERT_PERIOD = std::chrono::milliseconds(100);
// Then a crowd of stalled hellos from allowed addresses, which do get TLS state, to see the
// memory come back once it has gone.
const auto LISTED_FIRST = asio::ip::make_address_v4("127.32.0.1");
constexpr int LISTED_ADDRESSES = 100;
constexpr int LISTED_RATE = 2000;
constexpr auto LISTED_TIME = std::chrono::seconds(2);
// How long after the storm the memory is measured.
constexpr auto SETTLE_TIME = std::chrono::seconds(3);

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

class TlsCaller
{
public:
    TlsCaller(asio::ssl::context& ctx, std::uint16_t port)
        : ctx_(ctx)
        , port_(port)
    {
    }

    void connect(asio::ip::address_v4 source)
    {
        stream_.emplace(ioc_, ctx_);
        auto& socket = beast::get_lowest_layer(*stream_).socket();
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(source, 0));
        beast::get_lowest_layer(*stream_).expires_after(std::chrono::seconds(10));
        beast::get_lowest_layer(*stream_).connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
        stream_->handshake(asio::ssl::stream_base::client);
    }

    // One alert; false unless answered 200.
    bool post(bool keep_alive)
    {
        http::request<http::string_body> req{http::verb::post, "/webhook/" + TOKEN, 11};
        req.set(http::field::host, "127.0.0.1");
        req.set(http::field::content_type, "text/plain");
        req.keep_alive(keep_alive);
        req.body() = ALERT;
        req.prepare_payload();
        beast::get_lowest_layer(*stream_).expires_after(std::chrono::seconds(10));
        http::write(*stream_, req);
        http::response<http::string_body> res;
        http::read(*stream_, buffer_, res);
        return res.result_int() == 200;
    }

    void close()
    {
        beast::error_code ec;
        beast::get_lowest_layer(*stream_).socket().close(ec);
        stream_.reset();
    }

private:
    asio::io_context ioc_;
    asio::ssl::context& ctx_;
    std::uint16_t port_;
    std::optional<TlsStream> stream_;
    beast::flat_buffer buffer_;
};

std::uint16_t free_port()
{
    asio::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

bool wait_tls_listening(std::uint16_t port)
{
    for (int i = 0; i < 1000; ++i) {
        asio::io_context ioc;
        tcp::socket s(ioc);
        beast::error_code ec;
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (!ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

int run_tls_load(const std::string& velquor, double seconds)
{
    bench::ScratchFolder work("velquor-tls-bench-");
    const TestCertificate cert;
    write_file(work.path() / "cert.pem", cert.cert_pem);
    write_file(work.path() / "key.pem", cert.key_pem);
    write_file(work.path() / "token", TOKEN + "\n");
    ProbeListener probe;
    const auto port = free_port();
    std::vector<std::string> args{fs::absolute(velquor).string(),
                                  "--headless",
                                  "--port",
                                  std::to_string(port),
                                  "--probe",
                                  "127.0.0.1:" + std::to_string(probe.port()),
                                  "--allow-private",
                                  "--tls-cert",
                                  (work.path() / "cert.pem").string(),
                                  "--tls-key",
                                  (work.path() / "key.pem").string(),
                                  "--token-file",
                                  (work.path() / "token").string(),
                                  "--allow-source",
                                  ALLOWED_SOURCES};
    for (int i = 1; i <= 4; ++i) {
        args.push_back("--files-dir");
        args.push_back(
            (work.path() / ("terminal" + std::to_string(i)) / "MQL5" / "Files").string());
    }
    bench::BenchChild app(args, work.path() / "velquor", 4096);
    if (!wait_tls_listening(port)) {
        std::cerr << "the TLS server did not start; see " << app.console() << "\n";
        return 1;
    }

    // Idle, as the plain run takes it: started, before any alert.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double rss_idle = bench::rss_mb(app.pid());

    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.add_certificate_authority(asio::buffer(cert.cert_pem));
    ctx.set_verify_mode(asio::ssl::verify_peer);
    bench::SourceAddresses sources;

    // 1. Keep-alive latency.
    std::vector<double> latency_ms;
    long failed = 0;
    {
        TlsCaller caller(ctx, port);
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            caller.connect(sources.next());
            for (int i = 0; i < ALERTS_PER_ADDRESS; ++i) {
                const auto t0 = Clock::now();
                failed += caller.post(true) ? 0 : 1;
                latency_ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            caller.close();
        }
    }
    std::sort(latency_ms.begin(), latency_ms.end());

    // 2. A handshake per alert, a few callers at once.
    std::atomic<long> handshakes{0};
    std::atomic<long> handshake_failures{0};
    const auto started = Clock::now();
    const auto end = started + std::chrono::duration<double>(seconds);
    {
        std::vector<std::jthread> callers;
        for (int c = 0; c < HANDSHAKE_CALLERS; ++c)
            callers.emplace_back([&] {
                TlsCaller caller(ctx, port);
                while (Clock::now() < end) {
                    try {
                        caller.connect(sources.next());
                        if (caller.post(false))
                            ++handshakes;
                        else
                            ++handshake_failures;
                    } catch (const std::exception&) {
                        ++handshake_failures;
                    }
                    caller.close();
                }
            });
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    std::printf("keep-alive TLS: %zu alerts (%ld not 200); new connections: %ld (%ld failed)\n",
                latency_ms.size(), failed, handshakes.load(), handshake_failures.load());

    // 3. The storm.
    std::this_thread::sleep_for(SETTLE_TIME);
    const double rss_before = bench::rss_mb(app.pid());
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    long storm_alerts = 0;
    long storm_alerts_ok = 0;
    std::optional<bench::HelloStorm> unlisted(std::in_place, server, UNLISTED_FIRST,
                                              UNLISTED_ADDRESSES, UNLISTED_RATE);
    {
        TlsCaller caller(ctx, port);
        const auto storm_end = Clock::now() + std::chrono::duration<double>(seconds);
        for (auto next = Clock::now(); next < storm_end; next += STORM_ALERT_PERIOD) {
            std::this_thread::sleep_until(next);
            ++storm_alerts;
            try {
                caller.connect(sources.next());
                storm_alerts_ok += caller.post(false) ? 1 : 0;
            } catch (const std::exception& e) {
                std::cerr << "alert during the storm: " << e.what() << "\n";
            }
            caller.close();
        }
    }
    const auto storm = unlisted->figures();
    unlisted.reset();
    double rss_peak = bench::rss_mb(app.pid());
    {
        bench::HelloStorm listed(server, LISTED_FIRST, LISTED_ADDRESSES, LISTED_RATE);
        const auto end = Clock::now() + LISTED_TIME;
        while (Clock::now() < end) {
            rss_peak = std::max(rss_peak, bench::rss_mb(app.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::this_thread::sleep_for(SETTLE_TIME);
    const double rss_after = bench::rss_mb(app.pid());
    const double ok_percent = storm_alerts > 0 ? 100.0 * storm_alerts_ok / storm_alerts : 0.0;
    std::printf("storm: %ld unlisted connections (%ld closed by the server, %ld failed), "
                "%ld of %ld allowed alerts answered 200\n",
                storm.connects, storm.closed_by_server, storm.connect_failures, storm_alerts_ok,
                storm_alerts);

    std::printf("tls_p50_ms=%s tls_p99_ms=%s tls_handshakes_per_s=%.0f tls_storm_allowed_ok=%.1f%% "
                "rss_idle_mb=%.1f rss_before_storm_mb=%.1f rss_storm_peak_mb=%.1f "
                "rss_after_storm_mb=%.1f\n",
                bench::format_ms(bench::quantile(latency_ms, 0.50)).c_str(),
                bench::format_ms(bench::quantile(latency_ms, 0.99)).c_str(),
                handshakes.load() / elapsed, ok_percent, rss_idle, rss_before, rss_peak, rss_after);
    return failed + handshake_failures + (storm_alerts - storm_alerts_ok) > 0 ? 1 : 0;
}
