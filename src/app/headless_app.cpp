#include "app/headless_app.hpp"

#include <chrono>
#include <iostream>

#include "app/deployment_settings.hpp"
#include "app/hub_observer.hpp"
#include "app/signal_hub.hpp"
#include "app/stop_request.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "terminals/terminal_scanner.hpp"
#include "webhook/rate_limiter.hpp"

namespace {

// Prints what the window would show in dialogs and labels.
class ConsoleLifecycleView : public ServerLifecycleView
{
public:
    explicit ConsoleLifecycleView(ConsoleLog& console)
        : console_(console)
    {
    }

    bool confirm_port_80(const std::string& title, const std::string& text) override
    {
        // The port was asked for explicitly: try it, as the window's "Yes" does.
        console_.print("⚠️ " + title + ": " + text + "\n→ trying port 80");
        return true;
    }
    void show_error(const std::string& title, const std::string& text) override
    {
        console_.print("❌ " + title + ": " + text);
    }
    void set_port(int) override {}
    void set_webhook_url(const std::string&) override {}
    void show_local_ip_status(const std::string& text) override { console_.print(text); }
    void server_started(int port, const std::string& url) override
    {
        console_.print("✅ Running on port " + std::to_string(port));
        console_.print("Webhook URL: " + url);
    }
    void server_stopped() override {}
    void connectivity_changed(bool online, int port) override
    {
        console_.print(online ? "✅ Running on port " + std::to_string(port)
                              : "⚠️ No internet!");
    }

private:
    ConsoleLog& console_;
};

// Without a window the terminal list is only reported, as the terminals card would.
class ConsoleHubObserver : public HubObserver
{
public:
    ConsoleHubObserver(SignalHub& hub, ConsoleLog& console, AppLogger& logger)
        : hub_(hub)
        , console_(console)
        , logger_(logger)
    {
    }
    void alert_logged(const AlertRow&) override {}
    void terminals_scanned() override
    {
        report_terminal_list(*hub_.terminals().snapshot(), console_, logger_);
    }

private:
    SignalHub& hub_;
    ConsoleLog& console_;
    AppLogger& logger_;
};

} // namespace

DeploymentSettings load_deployment_settings()
{
    return DeploymentSettings::load(get_exe_dir() / DeploymentSettings::FILE_NAME);
}

HubSettings make_hub_settings(const CommandLine& cmd, const DeploymentSettings& deployment)
{
    HubSettings settings;
    settings.lifecycle.is_admin = is_admin();
    settings.lifecycle.probe = cmd.probe.value_or(deployment.probe);
    settings.lifecycle.allow_private = cmd.allow_private || deployment.allow_private;
    settings.extra_files_dirs = cmd.files_dirs;
    settings.http_limits.connections_per_address = deployment.connections_per_address;
    return settings;
}

int run_headless(const CommandLine& cmd)
{
    static ConsoleLog console(std::cout);
    auto& logger = app_logger();

    auto settings = make_hub_settings(cmd, load_deployment_settings());
    // No Refresh button and no alerts log here: a terminal started later is found by the
    // next rescan, and the monitor bounds what it remembers itself.
    settings.rescan_interval = std::chrono::seconds(10);
    settings.feedback_keep = FeedbackMonitor::HEADLESS_KEEP;
    settings.relay_rows_from_records = true;

    // Lives until the process exits: detached request and monitor threads may still use it.
    static SignalHub hub(settings, rate_limiter(), console, logger);
    static ConsoleLifecycleView view(console);
    static ConsoleHubObserver observer(hub, console, logger);
    hub.set_observer(&observer);
    hub.start();

    // Before the server starts, so that a stop asked for at any time is caught. Never
    // destroyed: a console close handler may still be waiting on it as the process ends.
    static StopRequest stop;

    const int port = cmd.port.value_or(settings.lifecycle.is_admin ? 80 : 8080);
    if (!hub.lifecycle().start_server(std::to_string(port), view))
        return 1;

    stop.wait();

    logger.info("APPLICATION CLOSING - Starting cleanup...");
    try {
        hub.close_for_shutdown();
    } catch (...) {
    }
    logger.info("APPLICATION CLOSED by user");
    try {
        hub.cleanup_signal_files();
    } catch (...) {
    }
    logger.info("APPLICATION SHUTDOWN complete");
    stop.cleanup_done();
    return 0;
}
