// What forwarding alerts to Telegram costs the webhook, and what a Telegram client costs the
// headless server in memory.
//
//   build/bench/telegram_forward [--alerts 2000]
//
// Runs itself again under `unshare -n`: everything below happens in an empty network
// namespace with only its loopback device up, so neither the stand-in nor the real TDLib can
// reach anything beyond this machine.
//
// 1. In this process: a hub on the scripted TDLib stand-in, logged in, forwarding on to 10
//    chosen chats. Alerts are posted one after another over loopback in blocks of 100,
//    forwarding off and on by turns; the reply time of each is taken. The difference of the
//    two p99s is the cost of forwarding.
// 2. The headless server (velquor --headless --scan) as a child, with the real library
//    beside it: its peak RSS (VmHWM) once it has reported its Telegram state, first with no
//    session folder (no client is started), then with an empty one (TDLib starts a client and
//    stops at the phone-number state, as nothing can be reached).
//
// Ends with one line: forward_p99_delta_ms=A rss_no_client_mb=B rss_client_mb=C
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "bench_process.hpp"
#include "support/http_test_client.hpp"
#include "support/null_sinks.hpp"
#include "support/probe_listener.hpp"
#include "webhook/rate_limiter.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr const char* IN_NAMESPACE = "VELQUOR_BENCH_IN_NETNS";
constexpr int CHATS = 10;
constexpr int BLOCK = 100;
const char* const ALERT = "Open@buy@0.1\nXAUUSD\nPRICE@2650.5\n300\n450";

void reexec_in_namespace(int argc, char** argv)
{
    ::setenv(IN_NAMESPACE, "1", 1);
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-n"),
                            const_cast<char*>("--")};
    std::string self = fs::read_symlink("/proc/self/exe").string();
    args.push_back(self.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    std::fprintf(stderr, "telegram_forward: cannot run unshare -n: %s\n", std::strerror(errno));
    std::exit(1);
}

double p99_ms(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

LoginResult wait_for(const std::function<bool(TelegramSession::Done)>& start)
{
    auto promise = std::make_shared<std::promise<LoginResult>>();
    auto future = promise->get_future();
    if (!start([promise](const LoginResult& r) { promise->set_value(r); }) ||
        future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return {};
    return future.get();
}

// Reply times (ms) of alerts with forwarding off and on, by turns in blocks.
std::pair<std::vector<double>, std::vector<double>> forwarding_replies(int alerts)
{
    using Control = const char* (*)(const char*);
    void* stand_in = ::dlopen(TDJSON_STAND_IN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!stand_in)
        throw std::runtime_error("cannot load the TDLib stand-in");
    const auto control = reinterpret_cast<Control>(::dlsym(stand_in, "tdjson_stand_in_control"));
    json chats = json::array();
    for (int i = 1; i <= CHATS; ++i)
        chats.push_back(
            {{"kind", "supergroup"}, {"raw_id", i}, {"title", "G" + std::to_string(i)}});
    const json account = {
        {"phone", "+15550001111"}, {"code", "24680"}, {"id", 777000}, {"first_name", "Ann"}};
    control(json({{"reset", {{"account", account}, {"chats", chats}}}}).dump().c_str());

    bench::ScratchFolder folder("velquor-tgfwd");
    static NullStream null_out;
    static ConsoleLog console(null_out);
    static AppLogger logger;
    static RateLimiter limiter(1'000'000'000);
    HubSettings settings;
    settings.folders.working_dir = folder.path();
    settings.folders.appdata = [] { return std::optional<fs::path>(); };
    settings.first_scan_delay = std::chrono::milliseconds(0);
    settings.telegram.library = fs::path(TDJSON_STAND_IN_PATH);
    settings.telegram.working_dir = folder.path();
    settings.telegram.api_id = "12345";
    settings.telegram.api_hash = "0123456789abcdef0123456789abcdef";
    SignalHub hub(settings, limiter, console, logger);
    hub.start();

    auto& telegram = hub.telegram();
    auto& session = telegram.session();
    const auto code =
        wait_for([&](auto done) { return session.tg_send_code("+15550001111", done).has_value(); });
    if (code.outcome != LoginOutcome::CodeSent)
        throw std::runtime_error("the stand-in sent no code");
    const auto login =
        wait_for([&](auto done) { return session.tg_verify_code("24680", "", done); });
    if (login.outcome != LoginOutcome::LoggedIn)
        throw std::runtime_error("the stand-in login failed");
    std::promise<void> loaded;
    telegram.directory().tg_load_groups([&loaded](bool) { loaded.set_value(); });
    loaded.get_future().wait();
    for (int i = 1; i <= CHATS; ++i)
        telegram.directory().tg_toggle_selection(-1000000000000 - i);
    telegram.inputs().set_message_box("{ACTION} {SYMBOL} {LOT} SL {SL} TP {TP}");

    std::string error;
    if (!hub.http_server().start("127.0.0.1", 0, &error))
        throw std::runtime_error("cannot start the server: " + error);
    const auto port = hub.http_server().port();
    std::vector<double> off, on;
    for (int sent = 0; sent < 2 * alerts; sent += BLOCK) {
        const bool forwarding = (sent / BLOCK) % 2 == 1;
        telegram.inputs().set_forward_enabled(forwarding);
        for (int i = 0; i < BLOCK; ++i) {
            const auto start = Clock::now();
            const auto reply = http_request(port, "POST", "/webhook", ALERT, "text/plain");
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (reply.status != 200)
                throw std::runtime_error("webhook answered " + std::to_string(reply.status));
            (forwarding ? on : off).push_back(ms);
        }
    }
    const auto forwarded = json::parse(control(R"({"get": "sent"})")).size();
    std::printf("forwarding off: %zu alerts, p99 %.3f ms; on: %zu alerts, p99 %.3f ms; "
                "%zu messages taken by the stand-in so far\n",
                off.size(), p99_ms(off), on.size(), p99_ms(on), forwarded);
    hub.close_for_shutdown(std::chrono::milliseconds(0));
    telegram.shutdown();
    hub.close_telegram();
    return {off, on};
}

bool console_has(const fs::path& file, const std::string& part)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find(part) != std::string::npos;
}

// Peak RSS (MB) of the headless server once it has said what became of its Telegram session.
double headless_peak_mb(bool with_session_folder, rlim_t soft_limit)
{
    bench::ScratchFolder folder("velquor-tgrss");
    if (with_session_folder)
        fs::create_directories(folder.path() / "zorq_telegram_session");
    ProbeListener probe;
    const auto port = closed_port();
    bench::BenchChild child({VELQUOR_BINARY, "--headless", "--scan", "--allow-private", "--port",
                             std::to_string(port), "--probe",
                             "127.0.0.1:" + std::to_string(probe.port())},
                            folder.path(), soft_limit);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!console_has(child.console(), "Telegram: not logged in")) {
        if (Clock::now() > deadline)
            throw std::runtime_error("the headless server never reported its Telegram state");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // TDLib goes on setting up for a moment after it has answered.
    double peak = 0;
    for (int i = 0; i < 20; ++i) {
        peak = std::max(peak, bench::proc_status(child.pid(), "VmHWM:") / 1024.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    child.stop();
    return peak;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv(IN_NAMESPACE))
        reexec_in_namespace(argc, argv);
    int alerts = 2000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--alerts")
            alerts = std::max(BLOCK, std::atoi(argv[i + 1]) / BLOCK * BLOCK);
    if (std::system("ip link set lo up") != 0) {
        std::fprintf(stderr, "telegram_forward: cannot bring the loopback device up\n");
        return 1;
    }
    // The real library needs an application id to start; these never leave the namespace.
    ::setenv("VELQUOR_TG_API_ID", "12345", 1);
    ::setenv("VELQUOR_TG_API_HASH", "0123456789abcdef0123456789abcdef", 1);
    ::unsetenv("VELQUOR_TDJSON");
    rlim_t hard = 0;
    const rlim_t soft = bench::raise_descriptor_limit(&hard);
    try {
        const auto [off, on] = forwarding_replies(alerts);
        const double no_client = headless_peak_mb(false, soft);
        const double client = headless_peak_mb(true, soft);
        std::printf("forward_p99_delta_ms=%.3f rss_no_client_mb=%.1f rss_client_mb=%.1f\n",
                    p99_ms(on) - p99_ms(off), no_client, client);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "telegram_forward: %s\n", e.what());
        return 1;
    }
    return 0;
}
