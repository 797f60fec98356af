#pragma once

#include <optional>
#include <string>
#include <vector>

#include "webhook/connectivity.hpp"

struct CommandLine
{
    bool headless = false;
    std::optional<int> port;
    std::vector<std::string> files_dirs;
    std::optional<ProbeAddress> probe;
    bool allow_private = false;
    bool quit_when_shown = false; // start-up measurements: quit once the window is on screen
    bool telegram_login = false;  // log in to Telegram on the console, store the session, exit
    bool scan = false;            // headless: scan Telegram groups with the saved rules and choice
    bool scan_all_chats = false;  // with scan: every chat, asked for explicitly
    bool setup_ea = false;        // install the Expert Advisor in the running terminals, exit
    // The alert history: a CSV of the alerts received FROM to TO (ISO dates, local, both
    // days included) to a file or the standard output; counts by day and status. Both exit.
    std::vector<std::string> export_history; // FROM TO
    std::string out;
    bool history_stats = false;
    bool no_history = false; // keep no alert history this run (benchmarks, read-only folders)
    // Webhook access. The token itself never appears on the command line, where any user's
    // process listing shows it.
    std::string token_file;
    std::vector<std::string> allow_sources;
    std::string tls_cert;
    std::string tls_key;
    std::string public_host;
};

// Parses the arguments. On --help or an error, prints and sets *exit_code.
std::optional<CommandLine> parse_command_line(int argc, char** argv, int* exit_code);
