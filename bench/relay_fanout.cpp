// Fan-out of one alert from a master to 20 slaves, all on loopback in this process.
//
//   build/bench/relay_fanout [--rounds 30]
//
// Starts 21 in-process servers (a master and 20 slaves, each with its own working folder)
// and gives the master a slave list of the 20, all "connected". Each round posts one alert to
// the master and measures from the master's webhook reply to the moment the last slave's
// signal file exists. Prints each round, then ends with one line (the median round):
//   relay_20_ms=A
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "relay/http_client.hpp"
#include "relay/slave_relay.hpp"
#include "support/null_sinks.hpp"
#include "webhook/http_server.hpp"
#include "webhook/rate_limiter.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int SLAVES = 20;

struct Server
{
    Server(const fs::path& dir, RateLimiter& limiter, ConsoleLog& console, AppLogger& logger)
        : folder(dir)
    {
        fs::create_directories(folder);
        HubSettings settings;
        settings.folders.working_dir = folder;
        settings.folders.appdata = [] { return std::optional<fs::path>(); };
        hub = std::make_unique<SignalHub>(settings, limiter, console, logger);
        std::string error;
        if (!hub->http_server().start("127.0.0.1", 0, &error))
            throw std::runtime_error("cannot start a server: " + error);
    }

    std::string webhook_url() const
    {
        return "http://127.0.0.1:" + std::to_string(hub->http_server().port()) + "/webhook";
    }

    fs::path folder;
    std::unique_ptr<SignalHub> hub;
};

} // namespace

int main(int argc, char** argv)
{
    int rounds = 30;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[++i]));

    const fs::path root =
        fs::temp_directory_path() / ("velquor-relay-fanout-" + std::to_string(::getpid()));
    // Console lines of 21 servers would only measure the terminal.
    NullStream null_out;
    ConsoleLog console(null_out);
    AppLogger logger; // never set up: records are dropped
    RateLimiter limiter(1'000'000);

    std::vector<std::unique_ptr<Server>> slaves;
    for (int i = 0; i < SLAVES; ++i)
        slaves.push_back(std::make_unique<Server>(root / ("slave" + std::to_string(i)), limiter,
                                                  console, logger));
    Server master(root / "master", limiter, console, logger);

    SlaveRelaySettings relay_settings;
    relay_settings.config_file = root / "master" / MULTI_ACCOUNT_FILE;
    auto relay_owner = std::make_unique<SlaveRelay>(relay_settings, console);
    auto* relay = relay_owner.get();
    for (std::size_t i = 0; i < slaves.size(); ++i) {
        relay->add_row(slaves[i]->webhook_url());
        relay->apply_outcome(i, CheckOutcome::Connected);
    }
    master.hub->set_slave_forwarder(std::move(relay_owner));

    HttpClient client;
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        for (auto& slave : slaves)
            fs::remove(slave->folder / SIGNAL_FILE);
        const auto reply = client.post(
            master.webhook_url(), "Open@BUY@0.1@" + std::to_string(round) + "\nXAUUSD\n300\n600",
            "text/plain");
        const auto replied = Clock::now();
        if (!reply.answered() || reply.status != 200) {
            std::fprintf(stderr, "master did not accept the alert: %s %d\n", reply.error.c_str(),
                         reply.status);
            return 1;
        }
        const auto deadline = replied + std::chrono::seconds(30);
        std::size_t next = 0; // slaves before it have their file
        while (next < slaves.size()) {
            if (fs::exists(slaves[next]->folder / SIGNAL_FILE)) {
                ++next;
                continue;
            }
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "slave %zu never wrote its signal file\n", next);
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - replied).count();
        times.push_back(ms);
        std::printf("round %d: %.2f ms\n", round + 1, ms);
        relay->wait_idle(std::chrono::seconds(30));
    }

    for (auto& slave : slaves)
        slave->hub->http_server().stop();
    master.hub->http_server().stop();
    std::error_code ignored;
    fs::remove_all(root, ignored);

    std::sort(times.begin(), times.end());
    std::printf("min=%.2f max=%.2f\n", times.front(), times.back());
    std::printf("relay_20_ms=%.2f\n", times[times.size() / 2]);
    return 0;
}
