// Load on the webhook server, compared with a bare responder on the same HTTP stack.
//
//   build/bench/webhook_load [--velquor build/velquor] [--seconds 3]
//
// Starts `velquor --headless` with four --files-dir folders, posts alerts over keep-alive
// connections from many loopback source addresses (so the rate limiter admits them), then
// floods the refused path from one address, and measures latency at a steady 1,000 alerts/s.
// The bare responder (answers 200 with a small JSON body) runs in a child process of this
// program under the same load. Ends with one line:
//   ratio accepted/bare=X refused/bare=Y p50_ms=A p99_ms=B rss_idle_mb=C rss_load_mb=D
#include "webhook/http_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const std::string ALERT = "Close@7781\nOpen@sell@0.25@7782\ngbpusd\nPrice@1.2710\n300\n450.9";

// Source addresses 127.1.x.y, handed out once each so every one stays under the limit.
std::atomic<unsigned> next_source{1};
std::string take_source()
{
    const unsigned n = next_source++;
    return "127." + std::to_string(1 + (n >> 16)) + "." + std::to_string((n >> 8) & 255) + "." +
           std::to_string(n & 255);
}

// One keep-alive connection from a fixed source address.
class Connection
{
public:
    Connection(std::uint16_t port, const std::string& source)
        : stream_(ioc_)
    {
        stream_.socket().open(tcp::v4());
        stream_.socket().bind(tcp::endpoint(asio::ip::make_address(source), 0));
        stream_.socket().set_option(tcp::no_delay(true));
        stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    int post(const std::string& body)
    {
        http::request<http::string_body> req{http::verb::post, "/webhook", 11};
        req.set(http::field::host, "127.0.0.1");
        req.set(http::field::content_type, "text/plain");
        req.keep_alive(true);
        req.body() = body;
        req.prepare_payload();
        http::write(stream_, req);
        http::response<http::string_body> res;
        http::read(stream_, buffer_, res);
        return res.result_int();
    }

private:
    asio::io_context ioc_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
};

struct LoadResult
{
    double per_second = 0;
    long ok = 0;
    long refused = 0;
};

// `threads` clients, each opening a connection from a fresh address every `per_address`
// requests (or one address for everything when per_address is 0).
LoadResult saturate(std::uint16_t port, int threads, double seconds, int per_address,
                    const std::string& fixed_source = {})
{
    std::atomic<long> ok{0}, refused{0};
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            while (Clock::now() < end) {
                Connection c(port, fixed_source.empty() ? take_source() : fixed_source);
                for (int i = 0; (per_address == 0 || i < per_address) && Clock::now() < end; ++i) {
                    const int status = c.post(ALERT);
                    (status == 200 ? ok : refused)++;
                }
            }
        });
    for (auto& w : workers)
        w.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return {(ok + refused) / elapsed, ok, refused};
}

// Paced load: `rate` alerts per second for `seconds`, latency of each.
std::vector<double> paced_latencies(std::uint16_t port, int rate, double seconds)
{
    std::vector<double> ms;
    const int total = static_cast<int>(rate * seconds);
    ms.reserve(total);
    const auto interval = std::chrono::duration<double>(1.0 / rate);
    auto next = Clock::now();
    std::unique_ptr<Connection> c;
    for (int i = 0; i < total; ++i) {
        if (i % 50 == 0)
            c = std::make_unique<Connection>(port, take_source());
        std::this_thread::sleep_until(next);
        const auto t0 = Clock::now();
        c->post(ALERT);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        next += std::chrono::duration_cast<Clock::duration>(interval);
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

double rss_mb(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field))) / 1024.0;
    return 0;
}

std::uint16_t free_port()
{
    asio::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

bool wait_listening(std::uint16_t port)
{
    for (int i = 0; i < 500; ++i) {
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

pid_t spawn(const std::vector<std::string>& args, const fs::path& workdir)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workdir.c_str()) != 0)
            _exit(127);
        const int log = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int run_bare(std::uint16_t port)
{
    HttpServer server([](const HttpRequest&) {
        return HttpResponse{200, "application/json", R"({"status": "ok"})"};
    });
    std::string error;
    if (!server.start("127.0.0.1", port, &error)) {
        std::cerr << error << "\n";
        return 1;
    }
    pause();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string velquor = "build/velquor";
    double seconds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bare-server" && i + 1 < argc)
            return run_bare(static_cast<std::uint16_t>(std::stoi(argv[i + 1])));
        if (a == "--velquor" && i + 1 < argc)
            velquor = argv[++i];
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::stod(argv[++i]);
    }
    velquor = fs::absolute(velquor).string();
    const auto self = fs::canonical("/proc/self/exe").string();
    const auto work = fs::temp_directory_path() / ("velquor-bench-" + std::to_string(getpid()));
    fs::create_directories(work);

    // The probe: a loopback listener in this process.
    asio::io_context probe_ioc;
    tcp::acceptor probe(probe_ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::function<void()> accept_next = [&] {
        probe.async_accept([&](beast::error_code ec, tcp::socket s) {
            if (!ec) {
                s.close(ec);
                accept_next();
            }
        });
    };
    accept_next();
    std::thread probe_thread([&] { probe_ioc.run(); });

    const auto velquor_port = free_port();
    std::vector<std::string> args{velquor, "--headless", "--port", std::to_string(velquor_port),
                                  "--probe", "127.0.0.1:" + std::to_string(probe.local_endpoint().port()),
                                  "--allow-private"};
    for (int i = 1; i <= 4; ++i) {
        args.push_back("--files-dir");
        args.push_back((work / ("terminal" + std::to_string(i)) / "MQL5" / "Files").string());
    }
    const pid_t app = spawn(args, work);
    const auto bare_port = free_port();
    const pid_t bare = spawn({self, "--bare-server", std::to_string(bare_port)}, work);
    if (!wait_listening(velquor_port) || !wait_listening(bare_port)) {
        std::cerr << "servers did not start; see " << (work / "console.txt") << "\n";
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double rss_idle = rss_mb(app, "VmRSS:");

    const int threads = 4;
    const auto bare_load = saturate(bare_port, threads, seconds, 60);
    const auto accepted = saturate(velquor_port, threads, seconds, 60);
    const auto refused = saturate(velquor_port, threads, seconds, 0, "127.0.0.200");
    const auto latencies = paced_latencies(velquor_port, 1000, seconds);
    const double rss_load = rss_mb(app, "VmHWM:");

    std::printf("bare:     %.0f req/s\n", bare_load.per_second);
    std::printf("accepted: %.0f alerts/s (%ld ok, %ld refused)\n", accepted.per_second, accepted.ok,
                accepted.refused);
    std::printf("refused:  %.0f req/s (%ld refused, %ld ok)\n", refused.per_second, refused.refused,
                refused.ok);
    const auto pct = [&](double p) {
        return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))];
    };
    std::printf("ratio accepted/bare=%.2f refused/bare=%.2f p50_ms=%.3f p99_ms=%.3f rss_idle_mb=%.1f "
                "rss_load_mb=%.1f\n",
                accepted.per_second / bare_load.per_second, refused.per_second / bare_load.per_second,
                pct(0.50), pct(0.99), rss_idle, rss_load);

    kill(app, SIGTERM);
    kill(bare, SIGTERM);
    waitpid(app, nullptr, 0);
    waitpid(bare, nullptr, 0);
    probe_ioc.stop();
    probe_thread.join();
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
