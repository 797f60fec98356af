#pragma once

#include "app/command_line.hpp"
#include "app/deployment_settings.hpp"
#include "app/signal_hub.hpp"

// The exit code of a start refused for its settings (a broken settings file, an unreadable
// token file): the service manager must not restart into the same refusal.
inline constexpr int SETTINGS_EXIT_CODE = 2;

// Runs the webhook server without a window until SIGINT, SIGTERM or SIGHUP, or on Windows
// until the console is closed, Ctrl-C or Ctrl-Break is pressed, or the user logs off or the
// system shuts down; returns the exit code.
int run_headless(const CommandLine& cmd);

// zorq_deployment.json beside the executable, with the environment's overrides.
DeploymentSettings load_deployment_settings();

// The Telegram library beside the executable (or named by VELQUOR_TDJSON) and the
// application id and hash of the deployment.
TelegramServiceSettings telegram_settings(const DeploymentSettings& deployment);

// velquor --setup-ea: one terminal scan, then Setup EA with its result printed; returns 0
// when a terminal was served and none failed, else 1.
int run_setup_ea();

// velquor --export-history FROM TO [--out FILE] and --history-stats: reads the history in the
// working folder, writes the CSV or the counts, and returns the exit code (2 for dates that
// are not dates, 1 when the history cannot be read or the file written).
int run_history_command(const CommandLine& cmd, std::ostream& out, std::ostream& err);

// velquor --telegram-login: the console login; returns the exit code.
int run_telegram_login();

// The hub's settings from the deployment and the command line (which wins): the probe,
// the private-address choice, extra Files folders, administrator rights, HTTPS.
HubSettings make_hub_settings(const CommandLine& cmd, const DeploymentSettings& deployment);

// The headless server's access settings: the token from --token-file (or the deployment's
// webhook_token_file or webhook_token), the allowed sources of both. Nothing, with the
// reason in *error, when the token file cannot be read or a value is invalid.
std::optional<AccessSettings>
headless_access(const CommandLine& cmd, const DeploymentSettings& deployment, std::string* error);

// The window's access settings: the user's file, with the deployer's token and sources in
// force wherever the deployment sets them (the user's file cannot weaken them). A problem of
// either file keeps the server from starting.
struct WindowAccess
{
    AccessSettings settings;
    std::optional<std::string> problem;
    bool token_fixed = false;        // the deployment's token is required
    bool sources_fixed = false;      // only the deployment's sources may connect
    bool deployment_problem = false; // e.g. its token file cannot be read
    bool fixed() const { return token_fixed || sources_fixed || deployment_problem; }
};
WindowAccess window_access(const DeploymentSettings& deployment,
                           const std::filesystem::path& access_file);
