// Feedback latency: time from the webhook's reply to the moment the alert's status change
// reaches the window (HubObserver::feedback_received), with the stand-in Expert Advisor
// answering at once.
//
//   cmake --build build --target feedback_latency stand_in_ea
//   ./build/bench/feedback_latency [alerts=40]
//
// Runs the real server on 127.0.0.1 (a free port), a temporary APPDATA with one terminal
// data folder found by a scan, and build/stand_in_ea on its Files folder. Alerts are sent
// one at a time, at random points of the monitor's cycle; each waits for its report. Ends with
//   feedback_p50_ms=A feedback_p99_ms=B
// The monitor hears the feedback file being written (inotify), so A and B are a few
// milliseconds; polling alone, every 500 ms, would put A near 250 and B near 500.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/hub_observer.hpp"
#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "support/child_process.hpp"
#include "support/http_test_client.hpp"
#include "webhook/rate_limiter.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class OneTerminal : public ProcessListing
{
public:
    explicit OneTerminal(std::string exe)
        : exe_(std::move(exe))
    {
    }
    std::vector<RunningProcess> list() override { return {{"1", "terminal64.exe", exe_}}; }

private:
    std::string exe_;
};

class Recorder : public HubObserver
{
public:
    void alert_logged(const AlertRow&) override {}
    void terminals_scanned() override { bump(scans); }
    void feedback_received(const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&) override
    {
        std::lock_guard lock(mutex);
        last_feedback = Clock::now();
        ++feedbacks;
        changed.notify_all();
    }
    void bump(int& counter)
    {
        std::lock_guard lock(mutex);
        ++counter;
        changed.notify_all();
    }
    bool wait_for(const int& counter, int at_least, std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return counter >= at_least; });
    }

    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    int scans = 0;
    int feedbacks = 0;
    Clock::time_point last_feedback;
};

} // namespace

int main(int argc, char** argv)
{
    const int alerts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const auto root =
        fs::temp_directory_path() / ("velquor-bench-" + std::to_string(std::random_device{}()));
    const auto appdata = root / "appdata";
    const auto exe = (root / "MetaTrader 5" / "terminal64.exe").string();
    const auto data = appdata / "MetaQuotes" / "Terminal" / "BENCH";
    fs::create_directories(data / "MQL5" / "Files");
    {
        std::FILE* f = std::fopen((data / "origin.txt").c_str(), "wb");
        std::fputs(exe.c_str(), f);
        std::fclose(f);
    }

    HubSettings settings;
    settings.folders = SignalFolders{root, [appdata] { return std::optional(appdata); }};
    settings.scan_sources.listing = [exe] { return std::make_unique<OneTerminal>(exe); };
    std::ostringstream console_out;
    ConsoleLog console(console_out);
    AppLogger logger;
    RateLimiter limiter(1000000);
    Recorder recorder;
    {
        SignalHub hub(settings, limiter, console, logger);
        hub.set_observer(&recorder);
        hub.scan_running_terminals();
        if (!recorder.wait_for(recorder.scans, 1, std::chrono::seconds(10))) {
            std::cerr << "scan did not finish\n";
            return 1;
        }
        std::string error;
        if (!hub.http_server().start("127.0.0.1", 0, &error)) {
            std::cerr << error << "\n";
            return 1;
        }
        hub.start_feedback_monitor();
        ChildProcess ea(
            STAND_IN_EA,
            {"--files-dir", (data / "MQL5" / "Files").string(), "--poll-ms", "2", "--quiet"}, root);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        // Alerts land at random points of the monitor's half-second cycle, as real ones do;
        // sending each one right after the previous report would lock onto its phase.
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> phase_ms(0, 499);
        std::vector<double> ms;
        for (int i = 0; i < alerts; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms(random)));
            const int before = recorder.feedbacks;
            const auto reply =
                http_request(hub.http_server().port(), "POST", "/webhook",
                             "Open@buy@0.01@bench" + std::to_string(i) + "\nxauusd", "text/plain")
                    .body;
            const auto replied = Clock::now();
            if (reply.find("\"status\":\"success\"") == std::string::npos) {
                std::cerr << "alert " << i << " refused: " << reply << "\n";
                return 1;
            }
            if (!recorder.wait_for(recorder.feedbacks, before + 1, std::chrono::seconds(10))) {
                std::cerr << "no feedback for alert " << i << "\n";
                return 1;
            }
            std::lock_guard lock(recorder.mutex);
            ms.push_back(std::chrono::duration<double, std::milli>(recorder.last_feedback - replied)
                             .count());
        }
        hub.set_observer(nullptr);
        hub.http_server().stop();

        std::sort(ms.begin(), ms.end());
        const auto at = [&](double q) {
            return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
        };
        std::printf("alerts=%d min_ms=%.1f max_ms=%.1f\n", alerts, ms.front(), ms.back());
        std::printf("feedback_p50_ms=%.1f feedback_p99_ms=%.1f\n", at(0.50), at(0.99));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
