#include "app/hub_settings.hpp"

#include <chrono>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "telegram/td_json_library.hpp"

namespace {

// The token from --token-file (or the deployment's webhook_token_file or webhook_token), the
// allowed sources of both. Nothing, with the reason in *error, when the token file cannot be
// read or a value is invalid.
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

WindowAccess access_for(StartMode mode, const CommandLine& cmd,
                        const DeploymentSettings& deployment,
                        const std::filesystem::path& access_file)
{
    if (mode == StartMode::Window)
        return window_access(deployment, access_file);
    WindowAccess out;
    std::string error;
    if (auto access = headless_access(cmd, deployment, &error))
        out.settings = std::move(*access);
    else
        out.problem = error;
    return out;
}

// What the mode does by itself: without a window nobody presses Refresh, clears the alerts
// log or opens the Telegram tab.
void set_mode_defaults(StartMode mode, const CommandLine& cmd, HubSettings& settings)
{
    if (mode != StartMode::Headless)
        return;
    // A terminal started later is found by the next rescan, and the monitor bounds what it
    // remembers itself.
    settings.rescan_interval = std::chrono::seconds(10);
    settings.feedback_keep = FeedbackMonitor::HEADLESS_KEEP;
    settings.relay_rows_from_records = true;
    settings.telegram_at_start = true;
    settings.scan_at_start = cmd.scan;
    settings.scan_all_chats = cmd.scan_all_chats;
}

} // namespace

DeploymentSettings load_deployment_settings()
{
    return DeploymentSettings::load(get_exe_dir() / DeploymentSettings::FILE_NAME);
}

TelegramServiceSettings telegram_settings(const DeploymentSettings& deployment)
{
    TelegramServiceSettings settings;
    settings.library = TdJsonLibrary::locate(get_exe_dir());
    settings.api_id = deployment.telegram_api_id;
    settings.api_hash = deployment.telegram_api_hash;
    return settings;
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

HubStart build_hub_settings(StartMode mode, const CommandLine& cmd,
                            const DeploymentSettings& deployment,
                            const std::filesystem::path& access_file)
{
    HubStart start{deployment, {}, access_for(mode, cmd, deployment, access_file)};
    auto& settings = start.hub;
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
    settings.access = start.access.settings;
    settings.access_problem = start.access.problem;
    // In the working folder, beside the other settings files.
    settings.history.file = HISTORY_FILE;
    settings.history.days = cmd.no_history ? 0 : static_cast<int>(deployment.history_days);
    settings.history.max_bytes =
        static_cast<std::uint64_t>(deployment.history_max_mb) * 1024 * 1024;
    set_mode_defaults(mode, cmd, settings);
    return start;
}
