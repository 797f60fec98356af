#include "shell/headless_app.hpp"

#include <chrono>
#include <iostream>

#include "relay/slave_relay.hpp"
#include "shell/app_logger.hpp"
#include "shell/console_log.hpp"
#include "shell/deployment_settings.hpp"
#include "shell/hub_observer.hpp"
#include "shell/paths.hpp"
#include "shell/signal_hub.hpp"
#include "shell/stop_request.hpp"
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

    const auto settings = make_hub_settings(cmd, load_deployment_settings());

    // Lives until the process exits: detached request and monitor threads may still use it.
    static SignalHub hub(settings, rate_limiter(), console, logger);
    static ConsoleLifecycleView view(console);
    static ConsoleHubObserver observer(hub, console, logger);
    hub.set_observer(&observer);
    // No alerts log to clear here: the monitor bounds what it remembers itself.
    hub.feedback_monitor().keep_newest(FeedbackMonitor::HEADLESS_KEEP);

    // No Refresh button here: a terminal started later is found by the next rescan.
    hub.scanner().start_periodic_scans(std::chrono::milliseconds(500), std::chrono::seconds(10));

    // Without a tab, the rows are the saved slaves as they were loaded.
    auto relay = std::make_unique<SlaveRelay>(SlaveRelaySettings{}, console);
    relay->_load_multi_account_config();
    relay->use_records_as_rows();
    hub.set_slave_forwarder(std::move(relay));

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
