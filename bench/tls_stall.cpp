// Memory of the HTTPS webhook server under stalled callers:
//   build/bench/tls_stall [--velquor build/velquor] [--stalled 2000] [--per-address 20]
//                         [--mode silent|hello|plain]
// Starts `velquor --headless` with a certificate made here (plain HTTP with --mode plain),
// opens --stalled connections from loopback addresses 127.1.x.y (--per-address to each)
// that then either send nothing (silent, plain) or the first bytes of a ClientHello and
// nothing more (hello), and samples the server's resident memory while they are held and
// an alert is posted over the same scheme. Then SIGTERM, and the exit status.
// Ends with one line:
//   tls_stall mode=M stalled=N open=O rss_idle_mb=A rss_stalled_mb=B kb_per_stalled=C
//   alert_status=S alert_ms=D exit=E
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "bench_process.hpp"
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

const std::string TOKEN = "benchTokenbenchToken-_0123456789";
const std::string ALERT = "Close@7781";
// The first bytes of a ClientHello: the server starts its handshake and waits for the rest.
constexpr char HELLO_START[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01};
// Sampled this long after the last connect, inside the server's 5-second handshake deadline
// when the connects are quick.
constexpr auto HOLD = std::chrono::milliseconds(1500);

struct Options
{
    std::string velquor = "build/velquor";
    int stalled = 2000;
    int per_address = 20;
    std::string mode = "silent";
};

int connect_from(std::uint32_t source, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool wait_listening(std::uint16_t port)
{
    for (int i = 0; i < 1000; ++i) {
        const int fd = connect_from(INADDR_LOOPBACK, port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Still open from the server's side: nothing to read and no end of stream.
bool still_open(int fd)
{
    char byte;
    const auto n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// One alert from a fresh address; the HTTP status, or 0 when none came.
int post_alert(std::uint16_t port, const TestCertificate* cert, double* ms)
{
    const auto t0 = Clock::now();
    int status = 0;
    try {
        asio::io_context ioc;
        http::request<http::string_body> req{http::verb::post, "/webhook/" + TOKEN, 11};
        req.set(http::field::host, "127.0.0.1");
        req.set(http::field::content_type, "text/plain");
        req.body() = ALERT;
        req.prepare_payload();
        http::response<http::string_body> res;
        beast::flat_buffer buffer;
        const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
        const tcp::endpoint source(asio::ip::make_address("127.0.0.250"), 0);
        if (cert) {
            asio::ssl::context ctx(asio::ssl::context::tls_client);
            ctx.add_certificate_authority(asio::buffer(cert->cert_pem));
            ctx.set_verify_mode(asio::ssl::verify_peer);
            beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
            auto& socket = beast::get_lowest_layer(stream).socket();
            socket.open(tcp::v4());
            socket.bind(source);
            socket.connect(server);
            stream.handshake(asio::ssl::stream_base::client);
            http::write(stream, req);
            http::read(stream, buffer, res);
        } else {
            tcp::socket socket(ioc);
            socket.open(tcp::v4());
            socket.bind(source);
            socket.connect(server);
            http::write(socket, req);
            http::read(socket, buffer, res);
        }
        status = res.result_int();
    } catch (const std::exception& e) {
        std::cerr << "alert: " << e.what() << "\n";
    }
    *ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return status;
}

int run(const Options& opt)
{
    const bool tls = opt.mode != "plain";
    bench::ScratchFolder work("velquor-tls-stall-");
    const TestCertificate cert;
    write_file(work.path() / "cert.pem", cert.cert_pem);
    write_file(work.path() / "key.pem", cert.key_pem);
    write_file(work.path() / "token", TOKEN + "\n");
    ProbeListener probe;
    // Outside the range the stalled sockets take their own ports from.
    const auto port = closed_port();
    std::vector<std::string> args{fs::absolute(opt.velquor).string(),
                                  "--headless",
                                  "--port",
                                  std::to_string(port),
                                  "--probe",
                                  "127.0.0.1:" + std::to_string(probe.port()),
                                  "--allow-private",
                                  "--token-file",
                                  (work.path() / "token").string(),
                                  "--files-dir",
                                  (work.path() / "terminal" / "MQL5" / "Files").string()};
    if (tls)
        args.insert(args.end(), {"--tls-cert", (work.path() / "cert.pem").string(), "--tls-key",
                                 (work.path() / "key.pem").string()});
    rlim_t hard = 0;
    const auto soft = bench::raise_descriptor_limit(&hard);
    bench::BenchChild app(args, work.path() / "velquor", soft);
    if (!wait_listening(port)) {
        std::cerr << "the server did not start:\n" << read_file(app.console()) << "\n";
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let start-up settle
    const double idle = bench::rss_mb(app.pid());

    std::vector<int> held;
    held.reserve(static_cast<std::size_t>(opt.stalled));
    double peak = 0;
    for (int i = 0; i < opt.stalled; ++i) {
        if (i % 250 == 0)
            peak = std::max(peak, bench::rss_mb(app.pid()));
        // 127.1.0.1 onwards: clear of the alert's address and of 127.0.0.1.
        const std::uint32_t source = (127u << 24) | ((1u << 16) + 1 + i / opt.per_address);
        const int fd = connect_from(source, port);
        if (fd < 0) {
            std::cerr << "connect " << i << ": " << std::strerror(errno) << "\n";
            break;
        }
        if (opt.mode == "hello")
            (void)!::send(fd, HELLO_START, sizeof HELLO_START, MSG_NOSIGNAL);
        held.push_back(fd);
    }
    const auto opened = Clock::now();
    while (Clock::now() - opened < HOLD) {
        peak = std::max(peak, bench::rss_mb(app.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto open = std::count_if(held.begin(), held.end(), still_open);
    double alert_ms = 0;
    const int status = post_alert(port, tls ? &cert : nullptr, &alert_ms);
    for (const int fd : held)
        ::close(fd);

    const int exit_code = app.stop();
    const double per = held.empty() ? 0 : (peak - idle) * 1024.0 / held.size();
    std::printf("tls_stall mode=%s stalled=%zu open=%ld rss_idle_mb=%.1f rss_stalled_mb=%.1f "
                "kb_per_stalled=%.1f alert_status=%d alert_ms=%.1f exit=%d\n",
                opt.mode.c_str(), held.size(), static_cast<long>(open), idle, peak, per, status,
                alert_ms, exit_code);
    return status == 200 && exit_code == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--velquor")
            opt.velquor = value();
        else if (a == "--stalled")
            opt.stalled = std::stoi(value());
        else if (a == "--per-address")
            opt.per_address = std::max(1, std::stoi(value()));
        else if (a == "--mode")
            opt.mode = value();
        else {
            std::cerr << "usage: tls_stall [--velquor PATH] [--stalled N] [--per-address N] "
                         "[--mode silent|hello|plain]\n";
            return 2;
        }
    }
    if (opt.mode != "silent" && opt.mode != "hello" && opt.mode != "plain") {
        std::cerr << "unknown mode " << opt.mode << "\n";
        return 2;
    }
    return run(opt);
}
