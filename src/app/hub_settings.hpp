#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/command_line.hpp"
#include "app/deployment_settings.hpp"
#include "app/signal_hub.hpp"

// zorq_deployment.json beside the executable, with the environment's overrides.
DeploymentSettings load_deployment_settings();

// The Telegram library beside the executable (or named by VELQUOR_TDJSON) and the
// application id and hash of the deployment.
TelegramServiceSettings telegram_settings(const DeploymentSettings& deployment);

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

enum class StartMode
{
    Window,
    Headless
};

// What a start builds the hub from.
struct HubStart
{
    DeploymentSettings deployment;
    // The deployment's problem is the lifecycle's refusal and the access settings' problem
    // is access_problem: the window opens with its server held closed, the headless server
    // does not start.
    HubSettings hub;
    // The access settings in force; only the window's can be fixed by the deployment.
    WindowAccess access;
};

// The hub's settings for a start in `mode`, from the deployment and the command line (which
// wins): the probe, the private-address choice, extra Files folders, administrator rights,
// HTTPS, the alert history and the webhook access. The headless server takes its token from
// --token-file (or the deployment's webhook_token_file or webhook_token) and the allowed
// sources of both; the window takes `access_file` with the deployment's in force.
HubStart build_hub_settings(StartMode mode, const CommandLine& cmd,
                            const DeploymentSettings& deployment,
                            const std::filesystem::path& access_file = AccessSettings::FILE_NAME);
