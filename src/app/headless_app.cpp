#include "app/headless_app.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "app/deployment_settings.hpp"
#include "app/hub_observer.hpp"
#include "app/signal_hub.hpp"
#include "app/stop_request.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "base/url_token.hpp"
#include "history/history_csv.hpp"
#include "history/history_query.hpp"
#include "telegram/console_login.hpp"
#include "telegram/td_json_library.hpp"
#include "telegram/telegram_service.hpp"
#include "terminals/ea_installer.hpp"
#include "terminals/terminal_scanner.hpp"
#include "webhook/rate_limiter.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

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
        // The token stays off the console; whoever set it knows it.
        console_.print("Webhook URL: " + hide_url_token(url));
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
    settings.telegram = telegram_settings(deployment);
    settings.lifecycle.tls.cert_file =
        path_from_utf8(!cmd.tls_cert.empty() ? cmd.tls_cert : deployment.tls_cert);
    settings.lifecycle.tls.key_file =
        path_from_utf8(!cmd.tls_key.empty() ? cmd.tls_key : deployment.tls_key);
    settings.lifecycle.public_host =
        !cmd.public_host.empty() ? cmd.public_host : deployment.public_host;
    settings.lifecycle.refusal = deployment.problem;
    // In the working folder, beside the other settings files.
    settings.history.file = HISTORY_FILE;
    settings.history.days = cmd.no_history ? 0 : static_cast<int>(deployment.history_days);
    settings.history.max_bytes =
        static_cast<std::uint64_t>(deployment.history_max_mb) * 1024 * 1024;
    return settings;
}

std::optional<AccessSettings>
headless_access(const CommandLine& cmd, const DeploymentSettings& deployment, std::string* error)
{
    AccessSettings access;
    const auto token_file =
        !cmd.token_file.empty() ? cmd.token_file : deployment.webhook_token_file;
    if (!token_file.empty()) {
        const auto text = read_whole_file(path_from_utf8(token_file));
        if (!text) {
            *error = "Cannot read the token file '" + token_file + "'";
            return std::nullopt;
        }
        access.webhook_token = std::string(text::trim(*text));
        if (access.webhook_token.empty()) {
            *error = "The token file '" + token_file + "' is empty";
            return std::nullopt;
        }
    } else {
        access.webhook_token = deployment.webhook_token;
    }
    access.require_token = !access.webhook_token.empty();
    access.allowed_sources = cmd.allow_sources;
    access.allowed_sources.insert(access.allowed_sources.end(), deployment.allowed_sources.begin(),
                                  deployment.allowed_sources.end());
    access.restrict_sources = !access.allowed_sources.empty();
    // Checked here, so that a bad value stops the start instead of leaving the server open.
    if (!WebhookAccess().set(access, error))
        return std::nullopt;
    return access;
}

WindowAccess window_access(const DeploymentSettings& deployment,
                           const std::filesystem::path& access_file)
{
    WindowAccess out;
    std::string error;
    out.settings = load_access_settings(access_file, &error);
    if (!error.empty())
        out.problem = error;
    const auto deployed = headless_access(CommandLine{}, deployment, &error);
    if (!deployed) {
        out.problem = error;
        out.deployment_problem = true;
        return out;
    }
    if (deployed->require_token) {
        out.settings.require_token = true;
        out.settings.webhook_token = deployed->webhook_token;
        out.token_fixed = true;
    }
    if (deployed->restrict_sources) {
        out.settings.restrict_sources = true;
        out.settings.allowed_sources = deployed->allowed_sources;
        out.sources_fixed = true;
    }
    return out;
}

TelegramServiceSettings telegram_settings(const DeploymentSettings& deployment)
{
    TelegramServiceSettings settings;
    settings.library = TdJsonLibrary::locate(get_exe_dir());
    settings.api_id = deployment.telegram_api_id;
    settings.api_hash = deployment.telegram_api_hash;
    return settings;
}

int run_setup_ea()
{
    static ConsoleLog console(std::cout);
    auto& logger = app_logger();
    TerminalRegistry terminals;
    ScanSources sources;
    sources.appdata = appdata_dir;
    TerminalScanner scanner(terminals, console, logger, sources, {}, [] {});
    scanner._scan_running_terminals_thread();
    const auto result =
        setup_ea_files(*terminals.snapshot(), get_exe_dir(), appdata_dir(), console, logger);
    console.print(result.text);
    finish_ea_setup(result, logger);
    return result.sources_missing || result.failed > 0 || result.success == 0 ? 1 : 0;
}

int run_history_command(const CommandLine& cmd, std::ostream& out, std::ostream& err)
{
    std::string error;
    std::optional<std::int64_t> from_ms;
    std::optional<std::int64_t> to_ms;
    if (!cmd.export_history.empty()) {
        from_ms = local_day_start_ms(cmd.export_history.at(0));
        to_ms = local_day_end_ms(cmd.export_history.at(1));
        if (!from_ms || !to_ms) {
            err << "--export-history: expected two dates such as 2024-06-01 2024-06-30, got "
                << cmd.export_history.at(0) << " " << cmd.export_history.at(1) << "\n";
            return 2;
        }
    }
    auto query = HistoryQuery::open(HISTORY_FILE, &error);
    if (!query) {
        err << "❌ Cannot read the alert history " << HISTORY_FILE << ": " << error << "\n";
        return 1;
    }
    if (cmd.history_stats) {
        SqlStatus status;
        const auto counts = query->counts_by_day(&status);
        if (!status.ok()) {
            err << "❌ Cannot read the alert history: " << status.message << "\n";
            return 1;
        }
        std::int64_t total = 0;
        out << std::left << std::setw(12) << "Day" << std::setw(16) << "Outcome"
            << "Alerts\n";
        for (const auto& c : counts) {
            out << std::setw(12) << c.day << std::setw(16) << c.status << c.alerts << "\n";
            total += c.alerts;
        }
        out << "Total: " << total << (total == 1 ? " alert" : " alerts") << "\n";
    }
    if (from_ms) {
        std::ofstream file;
        if (!cmd.out.empty()) {
            file.open(path_from_utf8(cmd.out), std::ios::binary | std::ios::trunc);
            if (!file) {
                err << "❌ Cannot write " << cmd.out << "\n";
                return 1;
            }
        }
#ifdef _WIN32
        // The CSV's own CRLF line ends, not CR CR LF.
        if (cmd.out.empty())
            _setmode(_fileno(stdout), _O_BINARY);
#endif
        auto& sink = cmd.out.empty() ? out : file;
        const auto result = write_history_csv(*query, *from_ms, *to_ms, sink);
        sink.flush();
        if (!result.status.ok()) {
            err << "❌ Cannot read the alert history: " << result.status.message << "\n";
            return 1;
        }
        if (!sink) {
            err << "❌ Cannot write " << (cmd.out.empty() ? "the output" : cmd.out) << "\n";
            return 1;
        }
        if (!cmd.out.empty())
            err << "✅ " << result.rows << (result.rows == 1 ? " row" : " rows") << " written to "
                << cmd.out << "\n";
    }
    return 0;
}

int run_telegram_login()
{
    static ConsoleLog console(std::cout);
    const auto deployment = load_deployment_settings();
    if (deployment.problem) {
        console.print("❌ Error: " + *deployment.problem);
        return SETTINGS_EXIT_CODE;
    }
    TelegramService service(telegram_settings(deployment), console);
    return telegram_console_login(service, std::cin, std::cout);
}

int run_headless(const CommandLine& cmd)
{
    static ConsoleLog console(std::cout);
    auto& logger = app_logger();

    const auto deployment = load_deployment_settings();
    if (deployment.problem) {
        // It may hold the token or the allowed sources: never serve without them.
        console.print("❌ Error: " + *deployment.problem);
        console.print("❌ The server was not started. Correct the value named above, or remove "
                      "it to use the defaults.");
        logger.error("Settings file unreadable: " + *deployment.problem);
        return SETTINGS_EXIT_CODE;
    }
    auto settings = make_hub_settings(cmd, deployment);
    std::string access_error;
    const auto access = headless_access(cmd, deployment, &access_error);
    if (!access) {
        console.print("❌ Error: " + access_error);
        return SETTINGS_EXIT_CODE;
    }
    settings.access = *access;
    // No Refresh button and no alerts log here: a terminal started later is found by the
    // next rescan, and the monitor bounds what it remembers itself.
    settings.rescan_interval = std::chrono::seconds(10);
    settings.feedback_keep = FeedbackMonitor::HEADLESS_KEEP;
    settings.relay_rows_from_records = true;
    settings.telegram_at_start = true;
    settings.scan_at_start = cmd.scan;
    settings.scan_all_chats = cmd.scan_all_chats;

    // Lives until the process exits: detached request and monitor threads may still use it.
    static SignalHub hub(settings, rate_limiter(), console, logger);
    static ConsoleLifecycleView view(console);
    static ConsoleHubObserver observer(hub, console, logger);
    hub.set_observer(&observer);
    hub.start();

    // Before the server starts, so that a stop asked for at any time is caught. Never
    // destroyed: a console close handler may still be waiting on it as the process ends.
    static StopRequest stop;

    const int port = cmd.port.value_or(settings.lifecycle.tls.enabled() ? 443
                                       : settings.lifecycle.is_admin    ? 80
                                                                        : 8080);
    if (!hub.lifecycle().start_server(std::to_string(port), view))
        return 1;

    stop.wait();

    logger.info("APPLICATION CLOSING - Starting cleanup...");
    // The one clean-up: the writer is closed with it, so no signal file comes back after.
    try {
        hub.close_for_shutdown();
    } catch (...) {
    }
    // The scanner and the forwarder stop before they go.
    try {
        hub.telegram().shutdown();
        hub.close_telegram();
    } catch (...) {
    }
    logger.info("APPLICATION CLOSED by user");
    logger.info("APPLICATION SHUTDOWN complete");
    stop.cleanup_done();
    return 0;
}
