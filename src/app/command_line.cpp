#include "app/command_line.hpp"

#include <CLI/CLI.hpp>

std::optional<CommandLine> parse_command_line(int argc, char** argv, int* exit_code)
{
    CommandLine cmd;
    CLI::App app{"Velquor: TradingView alerts to MetaTrader signal files"};
    std::string probe_text;
    app.add_flag("--headless", cmd.headless, "Run the webhook server without a window");
    app.add_option("--port", cmd.port, "Webhook port (default 80 as administrator, else 8080)")
        ->check(CLI::Range(1, 65535));
    app.add_option("--files-dir", cmd.files_dirs,
                   "A terminal Files folder to write signals into (repeatable)");
    app.add_option("--probe", probe_text,
                   "Connectivity probe HOST[:PORT] (a public DNS resolver; default 8.8.8.8:53)");
    app.add_flag("--allow-private", cmd.allow_private,
                 "Start even when the outward address is private (port forwarding, tunnels)");
    app.add_flag("--quit-when-shown", cmd.quit_when_shown,
                 "Quit as soon as the main window has been shown");
    app.add_flag("--telegram-login", cmd.telegram_login,
                 "Log in to Telegram on the console (phone, code, two-step password), store the "
                 "session and exit");
    app.add_flag("--scan", cmd.scan,
                 "With --headless and a stored Telegram session: turn messages of the chosen "
                 "groups into signals with the saved scan rules, as APPLY does");
    app.add_flag("--scan-all-chats", cmd.scan_all_chats,
                 "With --scan: scan every chat of the account, private chats included, "
                 "whatever is chosen (without it, a start with no chosen chat scans nothing)");
    app.add_flag("--setup-ea", cmd.setup_ea,
                 "Install the Expert Advisor in every running MetaTrader terminal (compiling "
                 "its sources with the terminal's MetaEditor when no compiled files are "
                 "shipped), print the result and exit");
    app.add_option("--export-history", cmd.export_history,
                   "Write the alerts received from FROM to TO (dates as 2024-06-10, local time, "
                   "both days included) with the Expert Advisors' reports as CSV, then exit")
        ->expected(2)
        ->type_name("FROM TO");
    app.add_option("--out", cmd.out, "With --export-history: the CSV file (default: the output)")
        ->type_name("FILE");
    app.add_flag("--history-stats", cmd.history_stats,
                 "Print the alerts of the history counted by day and outcome, then exit");
    app.add_flag("--no-history", cmd.no_history,
                 "Keep no alert history this run (as history_days 0 would)");
    app.add_option("--token-file", cmd.token_file,
                   "File holding the webhook token: alerts must then be sent to "
                   "/webhook/<token> (or ?token=<token>)");
    app.add_option("--allow-source", cmd.allow_sources,
                   "Accept connections only from TradingView's senders and this ADDRESS or "
                   "CIDR range (repeatable; your masters)");
    app.add_option("--tls-cert", cmd.tls_cert, "PEM certificate (chain) for HTTPS");
    app.add_option("--tls-key", cmd.tls_key, "PEM private key for HTTPS");
    app.add_option("--public-host", cmd.public_host,
                   "Host name shown in the webhook URL (default: the certificate's name)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        *exit_code = app.exit(e);
        return std::nullopt;
    }
    if (!probe_text.empty()) {
        cmd.probe = ProbeAddress::parse(probe_text);
        if (!cmd.probe) {
            std::fprintf(stderr,
                         "--probe: expected an IPv4 address with an optional :PORT, got %s\n",
                         probe_text.c_str());
            *exit_code = 2;
            return std::nullopt;
        }
    }
    return cmd;
}
