#include "app/headless_app.hpp"

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "app/hub_observer.hpp"
#include "app/hub_settings.hpp"
#include "app/signal_hub.hpp"
#include "app/stop_request.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/paths.hpp"
#include "base/url_token.hpp"
#include "history/history_csv.hpp"
#include "history/history_query.hpp"
#include "telegram/console_login.hpp"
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

// Both days whole, in local time.
struct DayRange
{
    std::int64_t from_ms = 0;
    std::int64_t to_ms = 0;
};

std::optional<DayRange> day_range(const std::string& from, const std::string& to)
{
    const auto from_ms = local_day_start_ms(from);
    const auto to_ms = local_day_end_ms(to);
    if (!from_ms || !to_ms)
        return std::nullopt;
    return DayRange{*from_ms, *to_ms};
}

// --history-stats: the alerts by day and outcome, and their total.
bool print_counts(HistoryQuery& query, std::ostream& out, std::ostream& err)
{
    SqlStatus status;
    const auto counts = query.counts_by_day(&status);
    if (!status.ok()) {
        err << "❌ Cannot read the alert history: " << status.message << "\n";
        return false;
    }
    std::int64_t total = 0;
    out << std::left << std::setw(12) << "Day" << std::setw(16) << "Outcome"
        << "Alerts\n";
    for (const auto& c : counts) {
        out << std::setw(12) << c.day << std::setw(16) << c.status << c.alerts << "\n";
        total += c.alerts;
    }
    out << "Total: " << total << (total == 1 ? " alert" : " alerts") << "\n";
    return true;
}

// --export-history: the CSV to `file`, or to `out` when none is named.
bool export_csv(HistoryQuery& query, DayRange range, const std::string& file_name,
                std::ostream& out, std::ostream& err)
{
    std::ofstream file;
    if (!file_name.empty()) {
        file.open(path_from_utf8(file_name), std::ios::binary | std::ios::trunc);
        if (!file) {
            err << "❌ Cannot write " << file_name << "\n";
            return false;
        }
    }
#ifdef _WIN32
    // The CSV's own CRLF line ends, not CR CR LF.
    if (file_name.empty())
        _setmode(_fileno(stdout), _O_BINARY);
#endif
    auto& sink = file_name.empty() ? out : file;
    const auto result = write_history_csv(query, range.from_ms, range.to_ms, sink);
    sink.flush();
    if (!result.status.ok()) {
        err << "❌ Cannot read the alert history: " << result.status.message << "\n";
        return false;
    }
    if (!sink) {
        err << "❌ Cannot write " << (file_name.empty() ? "the output" : file_name) << "\n";
        return false;
    }
    if (!file_name.empty())
        err << "✅ " << result.rows << (result.rows == 1 ? " row" : " rows") << " written to "
            << file_name << "\n";
    return true;
}

// A settings file that could not be read may hold the token or the allowed sources: never
// serve without them.
bool may_serve(const HubStart& start, ConsoleLog& console, AppLogger& logger)
{
    if (const auto& problem = start.deployment.problem) {
        console.print("❌ Error: " + *problem);
        console.print("❌ The server was not started. Correct the value named above, or remove "
                      "it to use the defaults.");
        logger.error("Settings file unreadable: " + *problem);
        return false;
    }
    if (const auto& problem = start.hub.access_problem) {
        console.print("❌ Error: " + *problem);
        return false;
    }
    return true;
}

// --port, or the usual port of HTTPS, of an administrator, of anyone else.
int headless_port(const CommandLine& cmd, const HubSettings& settings)
{
    return cmd.port.value_or(settings.lifecycle.tls.enabled() ? 443
                             : settings.lifecycle.is_admin    ? 80
                                                              : 8080);
}

} // namespace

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
    std::optional<DayRange> range;
    if (!cmd.export_history.empty()) {
        range = day_range(cmd.export_history.at(0), cmd.export_history.at(1));
        if (!range) {
            err << "--export-history: expected two dates such as 2024-06-01 2024-06-30, got "
                << cmd.export_history.at(0) << " " << cmd.export_history.at(1) << "\n";
            return 2;
        }
    }
    std::string error;
    auto query = HistoryQuery::open(HISTORY_FILE, &error);
    if (!query) {
        err << "❌ Cannot read the alert history " << HISTORY_FILE << ": " << error << "\n";
        return 1;
    }
    if (cmd.history_stats && !print_counts(*query, out, err))
        return 1;
    if (range && !export_csv(*query, *range, cmd.out, out, err))
        return 1;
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
    auto start = build_hub_settings(StartMode::Headless, cmd, load_deployment_settings());
    if (!may_serve(start, console, logger))
        return SETTINGS_EXIT_CODE;

    // Never destroyed, see main.
    static SignalHub hub(std::move(start.hub), rate_limiter(), console, logger);
    static ConsoleLifecycleView view(console);
    static ConsoleHubObserver observer(hub, console, logger);
    hub.set_observer(&observer);
    hub.start();

    // Before the server starts, so that a stop asked for at any time is caught. Never
    // destroyed: a console close handler may still be waiting on it as the process ends.
    static StopRequest stop;
    if (!hub.lifecycle().start_server(std::to_string(headless_port(cmd, hub.settings())), view))
        return 1;

    stop.wait();

    logger.info("APPLICATION CLOSING - Starting cleanup...");
    logger.info("APPLICATION CLOSED by user");
    hub.shutdown();
    stop.cleanup_done();
    return 0;
}
