// Load on the webhook server: throughput against a bare responder, latency at a paced rate,
// memory over many addresses and refusals, and alerts timed while hostile callers hold
// connections.
//
//   build/bench/webhook_load [--velquor build/velquor] [--seconds 3] [--rate N]
//                            [--stalled 10000] [--no-wait] [--wine] [--files-dir DIR]
//                            [--accepted-only]
//   build/bench/webhook_load --tls [--velquor build/velquor] [--seconds 3]
//
// --tls runs only the HTTPS run (tls_load.hpp).
// --wine runs a Windows build (--velquor build-windows/velquor.exe) under Wine through
// scripts/wine-run.
// Starts `velquor --headless` with four --files-dir folders and a bare responder on the same
// HTTP stack (a child of this program), each in a scratch folder of its own with its own
// APPDATA and console file, all under the system temp directory or --files-dir (say
// /dev/shm for tmpfs). All callers come from loopback addresses 127.a.b.c, a fresh one
// wherever a caller should start under the per-address limits. The phases:
//  1. closed loop, 8 callers: the bare responder; the file system's own limit (the six
//     signal files of one alert, working folder, Common Files and four terminals, replaced
//     round robin, one after another, in folders of the same layout on the same file system,
//     with the server's own replace, for --seconds; limit = replaces per second / 6); then
//     accepted alerts and refusals (429) from one blocked address, each against the bare
//     responder, and accepted alerts against the limit;
//  2. open loop at --rate alerts/s (default: half the limit): each alert is due at
//     start + i/rate and timed from then; RSS sampled meanwhile; then the same run against
//     a second server started with --no-history, for what the alert history costs;
//  3. the hostile run: --stalled connections sending half a request (16 per address), then a
//     /ping flood (1,000 keep-alive connections, 16 per address, one ping a second each),
//     while 100 alerts from fresh addresses come at 20/s, each timed from when it was due;
//  4. 100,000 requests from 100,000 fresh addresses (empty POST /webhook: through the rate
//     limiter, answered 400 without writing signals); RSS before and after;
//  5. 100,000 refused requests from one address: bytes added to the log and the console;
//  6. once the first addresses' window has passed (about a minute after 4), another 100,000
//     fresh addresses: RSS stays put when the server forgets idle addresses (--no-wait
//     skips this).
// --accepted-only stops after 2. Every reply's status is checked. Ends with one line:
//   limit_per_s=L replace_us=T ratio accepted/bare=X accepted/limit=Z refused/bare=Y
//   rate_per_s=R unanswered=U p50_ms=A p99_ms=B history_p99_delta_ms=Q history_off_p99_ms=O
//   rss_idle_mb=C rss_load_sampled_max_mb=D cpu_us_per_alert=P bare_cpu_us_per_request=V
//   cpu/floor=S rss_before_addresses_mb=E
//   rss_100k_addresses_mb=F rss_200k_addresses_mb=G log_bytes_100k_refusals=H
//   console_bytes_100k_refusals=I stalled=N hostile_ok=L% hostile_p99_ms=M
//   threads_stalled=J rss_stalled_mb=K
// with "RATE_MISSED(target=...)" after rate_per_s when the paced run fell more than 5% short.
// cpu_us_per_alert is the server's CPU time (user and system, /proc/<pid>/stat) over the
// closed-loop accepted run divided by the alerts answered 200; bare_cpu_us_per_request the
// same for the bare responder's run; cpu/floor = cpu_us_per_alert / (bare_cpu_us_per_request
// + 6 x replace_us), what an alert would cost with nothing but its exchange and its files.
// Every RSS figure is VmRSS at that moment, never VmHWM (the peak since start);
// rss_load_sampled_max_mb is the highest of the samples taken every 20 ms during the paced
// run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include "base/file_io.hpp"
#include "bench_process.hpp"
#include "hostile_load.hpp"
#include "load_client.hpp"
#include "tls_load.hpp"
#include "webhook/http_server.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using bench::Clock;
using tcp = asio::ip::tcp;

namespace {

const std::string ALERT = "Close@7781\nOpen@sell@0.25@7782\ngbpusd\nPrice@1.2710\n300\n450.9";
constexpr int STALLED_PER_ADDRESS = 16;
constexpr int FLOOD_CONNECTIONS = 1000;
constexpr int FLOOD_PER_ADDRESS = 16;
constexpr int HOSTILE_ALERT_RATE = 20;
constexpr double HOSTILE_SECONDS = 5;
constexpr long MEMORY_REQUESTS = 100'000;
// The rate limiter's window plus a margin: by then the first batch's addresses are idle.
constexpr auto FORGET_AFTER = std::chrono::seconds(62);
constexpr int TERMINALS = 4;
// The working folder, Common Files and the terminals.
constexpr int FILES_PER_ALERT = 2 + TERMINALS;

struct Options
{
    std::string velquor = "build/velquor";
    double seconds = 3;
    int rate = 0; // 0: half the file system's limit
    int stalled = 10'000;
    bool wait_for_forgetting = true;
    bool wine = false;
    bool tls = false;
    fs::path files_dir; // empty: the system temp directory
    bool accepted_only = false;
};

// The six signal files of one alert as the server lays them out under its folder: the
// working folder, Common Files under APPDATA (which BenchChild puts there) and the terminals.
std::vector<fs::path> signal_folders(const fs::path& root)
{
    std::vector<fs::path> folders{root, root / "appdata" / "MetaQuotes" / "Terminal" / "Common" /
                                            "Files"};
    for (int i = 1; i <= TERMINALS; ++i)
        folders.push_back(root / ("terminal" + std::to_string(i)) / "MQL5" / "Files");
    return folders;
}

struct FileSystemLimit
{
    double alerts_per_s = 0; // six replaces each
    double replace_us = 0;   // one replace
};

// What the file system allows: the six files of one alert replaced one after another, round
// robin, with the server's own replace (a temporary file renamed over the old one).
FileSystemLimit measure_file_system_limit(const fs::path& root, double seconds)
{
    const auto folders = signal_folders(root);
    for (const auto& folder : folders)
        fs::create_directories(folder);
    const std::string line = "1718000000123|7781|SELL|0.25|7782|GBPUSD|1.271|300|450";
    long replaces = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < until)
        for (const auto& folder : folders) {
            if (const auto error = replace_whole_file(folder / "mt_signal.txt", line).error)
                throw std::runtime_error("file system limit: " + *error);
            ++replaces;
        }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    FileSystemLimit limit;
    limit.alerts_per_s =
        static_cast<double>(replaces) / static_cast<double>(folders.size()) / elapsed;
    limit.replace_us = elapsed * 1e6 / static_cast<double>(replaces);
    fs::remove_all(root);
    return limit;
}

// The probe of the connectivity checks: a loopback listener that accepts and closes.
class ProbeListener
{
public:
    ProbeListener()
        : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        accept_next();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~ProbeListener()
    {
        ioc_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void accept_next()
    {
        acceptor_.async_accept([this](boost::beast::error_code ec, tcp::socket s) {
            if (!ec) {
                s.close(ec);
                accept_next();
            }
        });
    }
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// Samples a process's RSS every 20 ms while alive; the highest value seen.
class RssSampler
{
public:
    explicit RssSampler(pid_t pid)
        : thread_([this, pid] {
            while (!stop_) {
                peak_ = std::max(peak_.load(), bench::rss_mb(pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
    {
    }
    ~RssSampler() { finish(); }
    double finish()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> peak_{0};
    std::thread thread_;
};

// Two free ports below the system's range for outgoing connections: a port from that range,
// once given back, may become the local port of the server's own connectivity probe before
// the server binds it ("Address already in use").
std::pair<std::uint16_t, std::uint16_t> two_free_ports()
{
    asio::io_context ioc;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> below_ephemeral(20000, 32000);
    std::vector<tcp::acceptor> held;
    while (held.size() < 2) {
        tcp::acceptor acceptor(ioc);
        boost::system::error_code ec;
        const tcp::endpoint at(asio::ip::make_address("127.0.0.1"),
                               static_cast<std::uint16_t>(below_ephemeral(random)));
        acceptor.open(at.protocol(), ec);
        if (!ec)
            acceptor.bind(at, ec);
        if (!ec)
            held.push_back(std::move(acceptor));
    }
    return {held[0].local_endpoint().port(), held[1].local_endpoint().port()};
}

bool wait_listening(std::uint16_t port, int attempts = 1000)
{
    for (int i = 0; i < attempts; ++i) {
        asio::io_context ioc;
        tcp::socket s(ioc);
        boost::beast::error_code ec;
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (!ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::uintmax_t size_of(const fs::path& file)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

std::string fixed(double value, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void report(const char* what, const bench::ClosedResult& r)
{
    std::printf("%-22s %8.0f req/s  (%ld as expected, %ld other status, %ld no reply)\n", what,
                r.per_second, r.answered, r.other_status, r.no_reply);
    std::fflush(stdout);
}

bench::ClosedPlan closed(bench::RequestSpec request)
{
    bench::ClosedPlan plan;
    plan.request = std::move(request);
    return plan;
}

// Uses up an address's allowance so that everything after is refused.
void exhaust(tcp::endpoint server, asio::ip::address_v4 source, bench::SourceAddresses& sources)
{
    auto plan = closed({boost::beast::http::verb::post, "/webhook", ALERT, 200});
    plan.workers = 1;
    plan.threads = 1;
    plan.total = 61;
    plan.source = source;
    bench::run_closed(server, plan, sources);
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

int run(const Options& opt)
{
    rlim_t hard = 0;
    const rlim_t caller_soft_limit = bench::raise_descriptor_limit(&hard);
    // Stalled sockets, the flood, the other callers and a margin must fit under the limit.
    const int stalled = static_cast<int>(
        std::min<rlim_t>(static_cast<rlim_t>(opt.stalled),
                         hard > FLOOD_CONNECTIONS + 1500 ? hard - FLOOD_CONNECTIONS - 1500 : 0));
    if (stalled < opt.stalled)
        std::printf("note: descriptor limit %lu allows %d stalled connections, not %d\n",
                    static_cast<unsigned long>(hard), stalled, opt.stalled);

    const auto velquor = fs::absolute(opt.velquor).string();
    const auto self = fs::canonical("/proc/self/exe").string();
    bench::ScratchFolder work("velquor-bench-", opt.files_dir);
    ProbeListener probe;

    const auto [app_port, bare_port] = two_free_ports();
    std::vector<std::string> args{velquor,          "--headless",
                                  "--port",         std::to_string(app_port),
                                  "--probe",        "127.0.0.1:" + std::to_string(probe.port()),
                                  "--allow-private"};
    // Wine sees this machine's root as drive Z:.
    const auto as_argument = [&opt](const fs::path& path) {
        auto text = path.string();
        if (opt.wine) {
            std::replace(text.begin(), text.end(), '/', '\\');
            text = "Z:" + text;
        }
        return text;
    };
    const auto app_folder = work.path() / "velquor";
    const auto targets = signal_folders(app_folder);
    for (std::size_t i = 2; i < targets.size(); ++i) {
        args.push_back("--files-dir");
        args.push_back(as_argument(targets[i]));
    }
    if (opt.wine) {
        // wine-run makes its prefix on first use, which takes a while.
        args.insert(args.begin(), std::string(WINE_RUN));
    }
    bench::BenchChild app(args, app_folder, caller_soft_limit);
    bench::BenchChild bare({self, "--bare-server", std::to_string(bare_port)}, work.path() / "bare",
                           caller_soft_limit);
    if (!wait_listening(app_port, opt.wine ? 12'000 : 1000) || !wait_listening(bare_port)) {
        // The scratch folder goes with this process: show what the servers said.
        for (const auto* child : {&app, &bare}) {
            std::ifstream console(child->console());
            std::cerr << "servers did not start; " << child->console() << ":\n"
                      << console.rdbuf() << "\n";
        }
        return 1;
    }
    const tcp::endpoint app_at(asio::ip::make_address("127.0.0.1"), app_port);
    const tcp::endpoint bare_at(asio::ip::make_address("127.0.0.1"), bare_port);
    bench::SourceAddresses sources;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double rss_idle = bench::rss_mb(app.pid());

    // 1. Throughput, closed loop.
    auto alerts = closed({boost::beast::http::verb::post, "/webhook", ALERT, 200});
    alerts.seconds = opt.seconds;
    alerts.requests_per_connection = 60;
    const double bare_cpu_before = bench::cpu_seconds(bare.pid());
    const auto bare_load = bench::run_closed(bare_at, alerts, sources);
    const double bare_cpu = bench::cpu_seconds(bare.pid()) - bare_cpu_before;
    report("bare responder:", bare_load);
    // The file system's own limit, just before the server writes, on the same disk.
    const auto limit = measure_file_system_limit(work.path() / "limit", opt.seconds);
    std::printf("file system limit:     %8.0f alerts/s (%.1f us per replace, six per alert)\n",
                limit.alerts_per_s, limit.replace_us);
    std::fflush(stdout);
    const int rate =
        opt.rate > 0 ? opt.rate : std::max(1, static_cast<int>(limit.alerts_per_s / 2));
    const double app_cpu_before = bench::cpu_seconds(app.pid());
    const auto accepted = bench::run_closed(app_at, alerts, sources);
    const double app_cpu = bench::cpu_seconds(app.pid()) - app_cpu_before;
    report("accepted alerts:", accepted);
    // What an alert cannot cost less than: a bare exchange on the same stack and six replaces.
    const double cpu_us_per_alert =
        accepted.answered > 0 ? app_cpu * 1e6 / static_cast<double>(accepted.answered) : 0;
    const double bare_cpu_us =
        bare_load.answered > 0 ? bare_cpu * 1e6 / static_cast<double>(bare_load.answered) : 0;
    const double cpu_floor_us = bare_cpu_us + FILES_PER_ALERT * limit.replace_us;
    std::printf("server cpu:            %8.1f us per accepted alert, bare %.1f us per request "
                "(floor %.1f us)\n",
                cpu_us_per_alert, bare_cpu_us, cpu_floor_us);
    std::fflush(stdout);
    auto refusals = closed({boost::beast::http::verb::post, "/webhook", ALERT, 429});
    refusals.seconds = opt.seconds;
    refusals.source = sources.next();
    exhaust(app_at, *refusals.source, sources);
    const auto refused = bench::run_closed(app_at, refusals, sources);
    report("refused (429):", refused);

    // 2. Latency at a paced rate, open loop.
    bench::PacedPlan paced;
    paced.request = {boost::beast::http::verb::post, "/webhook", ALERT, 200};
    paced.rate = rate;
    paced.seconds = opt.seconds;
    RssSampler load_sampler(app.pid());
    const auto latency = bench::run_paced(app_at, paced, sources);
    const double rss_load = load_sampler.finish();
    const bool rate_missed = latency.reached_per_s < 0.95 * rate;
    const long unanswered = latency.other_status + latency.no_reply;
    std::printf("paced at %d/s:          %.0f alerts/s answered 200 (%ld other status, %ld no "
                "reply)%s\n",
                rate, latency.reached_per_s, latency.other_status, latency.no_reply,
                rate_missed ? "  RATE MISSED" : "");
    std::fflush(stdout);

    // 2b. The same pace against a server keeping no alert history: p99 on minus off.
    const auto off_folder = work.path() / "velquor-no-history";
    auto off_args = args;
    const auto off_port = two_free_ports().first;
    *std::find(off_args.begin(), off_args.end(), std::to_string(app_port)) =
        std::to_string(off_port);
    const auto app_targets = signal_folders(app_folder);
    const auto off_targets = signal_folders(off_folder);
    for (auto& arg : off_args)
        for (std::size_t i = 2; i < app_targets.size(); ++i)
            if (arg == as_argument(app_targets[i]))
                arg = as_argument(off_targets[i]);
    off_args.push_back("--no-history");
    double off_p99 = -1;
    {
        bench::BenchChild off(off_args, off_folder, caller_soft_limit);
        if (!wait_listening(off_port, opt.wine ? 12'000 : 1000))
            throw std::runtime_error("the server without history did not start");
        const tcp::endpoint off_at(asio::ip::make_address("127.0.0.1"), off_port);
        // The same warm-up as the first server had, so that neither starts cold.
        bench::run_closed(off_at, alerts, sources);
        const auto off_latency = bench::run_paced(off_at, paced, sources);
        off_p99 = bench::quantile(off_latency.latency_ms, 0.99);
        std::printf("paced at %d/s, no history: %.0f alerts/s answered 200, p99 %s ms\n", rate,
                    off_latency.reached_per_s, bench::format_ms(off_p99).c_str());
        std::fflush(stdout);
    }
    const double on_p99 = bench::quantile(latency.latency_ms, 0.99);

    std::ostringstream line;
    line << "limit_per_s=" << fixed(limit.alerts_per_s, 0)
         << " replace_us=" << fixed(limit.replace_us)
         << " ratio accepted/bare=" << fixed(accepted.per_second / bare_load.per_second, 2)
         << " accepted/limit=" << fixed(accepted.per_second / limit.alerts_per_s, 2)
         << " refused/bare=" << fixed(refused.per_second / bare_load.per_second, 2)
         << " rate_per_s=" << fixed(latency.reached_per_s, 0);
    if (rate_missed)
        line << " RATE_MISSED(target=" << rate << ")";
    line << " unanswered=" << unanswered
         << " p50_ms=" << bench::format_ms(bench::quantile(latency.latency_ms, 0.50))
         << " p99_ms=" << bench::format_ms(on_p99)
         << " history_p99_delta_ms=" << bench::format_ms(on_p99 - off_p99)
         << " history_off_p99_ms=" << bench::format_ms(off_p99)
         << " rss_idle_mb=" << fixed(rss_idle) << " rss_load_sampled_max_mb=" << fixed(rss_load);
    // Under Wine the server's process is the wrapper's child: its CPU is not seen here.
    if (opt.wine)
        line << " cpu_us_per_alert=n/a";
    else
        line << " cpu_us_per_alert=" << fixed(cpu_us_per_alert)
             << " bare_cpu_us_per_request=" << fixed(bare_cpu_us)
             << " cpu/floor=" << fixed(cpu_floor_us > 0 ? cpu_us_per_alert / cpu_floor_us : 0, 2);
    if (opt.accepted_only) {
        std::printf("%s\n", line.str().c_str());
        return 0;
    }

    // 3. Alerts while hostile callers hold connections.
    std::optional<bench::HostileLoad> hostile(std::in_place, app_at, sources);
    hostile->open_stalled(stalled, STALLED_PER_ADDRESS, std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::seconds(1)); // let the server take them in
    const double threads_stalled = bench::proc_status(app.pid(), "Threads:");
    const double rss_stalled = bench::rss_mb(app.pid());
    const auto held = hostile->figures();
    hostile->start_ping_flood(FLOOD_CONNECTIONS, FLOOD_PER_ADDRESS, std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the flood's connections open
    bench::PacedPlan hostile_plan;
    hostile_plan.request = paced.request;
    hostile_plan.rate = HOSTILE_ALERT_RATE;
    hostile_plan.seconds = HOSTILE_SECONDS;
    hostile_plan.max_connections = 1000;
    hostile_plan.requests_per_connection = 1;
    const auto hostile_alerts = bench::run_paced(app_at, hostile_plan, sources);
    const auto after = hostile->figures();
    hostile.reset();
    const auto hostile_total = static_cast<double>(hostile_alerts.latency_ms.size());
    const double hostile_ok =
        hostile_total > 0 ? 100.0 * static_cast<double>(hostile_alerts.answered) / hostile_total
                          : 0;
    std::printf("stalled: %d asked, %d held after 1 s (%ld connects failed), %d held at the end "
                "(%ld dropped by the server and opened again)\n",
                stalled, held.stalled_open, held.stalled_failed, after.stalled_open,
                after.stalled_dropped);
    std::printf("ping flood: %ld answered 200, %ld failed\n", after.pings_ok, after.pings_failed);
    std::printf("hostile alerts: %ld of %.0f answered 200 (%ld other status, %ld no reply)\n",
                hostile_alerts.answered, hostile_total, hostile_alerts.other_status,
                hostile_alerts.no_reply);

    // 4. Memory over 100,000 fresh addresses.
    auto fresh = closed({boost::beast::http::verb::post, "/webhook", "", 400});
    fresh.workers = 16;
    fresh.total = MEMORY_REQUESTS;
    fresh.requests_per_connection = 1;
    const double rss_before_addresses = bench::rss_mb(app.pid());
    report("100k fresh addresses:", bench::run_closed(app_at, fresh, sources));
    const double rss_100k = bench::rss_mb(app.pid());
    const auto first_batch_done = Clock::now();

    // 5. Log and console bytes over 100,000 refusals from one address.
    const auto log_file = app_folder / "zorq_connector.log";
    const auto log_before = size_of(log_file);
    const auto console_before = size_of(app.console());
    auto flood_refusals = refusals;
    flood_refusals.seconds = 0;
    flood_refusals.total = MEMORY_REQUESTS;
    flood_refusals.source = sources.next();
    exhaust(app_at, *flood_refusals.source, sources);
    report("100k refusals:", bench::run_closed(app_at, flood_refusals, sources));
    const auto log_bytes = size_of(log_file) - log_before;
    const auto console_bytes = size_of(app.console()) - console_before;

    // 6. Another 100,000 addresses once the first ones are idle.
    std::string rss_200k = "skipped";
    if (opt.wait_for_forgetting) {
        std::printf("waiting for the first addresses' window to pass...\n");
        std::fflush(stdout);
        std::this_thread::sleep_until(first_batch_done + FORGET_AFTER);
        report("100k more addresses:", bench::run_closed(app_at, fresh, sources));
        rss_200k = fixed(bench::rss_mb(app.pid()));
    }

    line << " rss_before_addresses_mb=" << fixed(rss_before_addresses)
         << " rss_100k_addresses_mb=" << fixed(rss_100k) << " rss_200k_addresses_mb=" << rss_200k
         << " log_bytes_100k_refusals=" << log_bytes
         << " console_bytes_100k_refusals=" << console_bytes << " stalled=" << stalled
         << " hostile_ok=" << fixed(hostile_ok) << "% hostile_p99_ms="
         << bench::format_ms(bench::quantile(hostile_alerts.latency_ms, 0.99))
         << " threads_stalled=" << fixed(threads_stalled, 0)
         << " rss_stalled_mb=" << fixed(rss_stalled);
    std::printf("%s\n", line.str().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--bare-server" && has_value)
            return run_bare(static_cast<std::uint16_t>(std::stoi(argv[i + 1])));
        if (a == "--velquor" && has_value)
            opt.velquor = argv[++i];
        else if (a == "--seconds" && has_value)
            opt.seconds = std::stod(argv[++i]);
        else if (a == "--rate" && has_value)
            opt.rate = std::stoi(argv[++i]);
        else if (a == "--stalled" && has_value)
            opt.stalled = std::stoi(argv[++i]);
        else if (a == "--no-wait")
            opt.wait_for_forgetting = false;
        else if (a == "--wine")
            opt.wine = true;
        else if (a == "--tls")
            opt.tls = true;
        else if (a == "--files-dir" && has_value)
            opt.files_dir = argv[++i];
        else if (a == "--accepted-only")
            opt.accepted_only = true;
        else {
            std::cerr << "usage: webhook_load [--velquor PATH] [--seconds N] [--rate N] "
                         "[--stalled N] [--no-wait] [--wine] [--files-dir DIR] "
                         "[--accepted-only] [--tls]\n";
            return 2;
        }
    }
    // Every early way out unwinds, so the children are ended and the scratch folder removed.
    try {
        return opt.tls ? run_tls_load(opt.velquor, opt.seconds) : run(opt);
    } catch (const std::exception& e) {
        std::cerr << "webhook_load: " << e.what() << "\n";
        return 1;
    }
}
