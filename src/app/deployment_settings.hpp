#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/contact_links.hpp"
#include "webhook/connectivity.hpp"

// Values supplied by whoever deploys the application: a JSON file beside the executable,
// each value overridable by an environment variable. Defaults are harmless placeholders.
// The contact links are the About tab's and the header's.
struct DeploymentSettings : ContactLinks
{
    static constexpr const char* FILE_NAME = "zorq_deployment.json";

    ProbeAddress probe;         // the public resolver of the connectivity checks
    bool allow_private = false; // start even on a private outward address
    std::string telegram_api_id;
    std::string telegram_api_hash;
    // Open webhook connections one address may hold (TradingView's are free of it).
    std::size_t connections_per_address = 32;
    // Webhook access (the token file is read by whoever starts the server).
    std::string webhook_token_file;
    std::string webhook_token;
    std::vector<std::string> allowed_sources; // non-empty: only these and TradingView
    std::string tls_cert;
    std::string tls_key;
    std::string public_host;
    bool notifications = true; // the window's tray balloons and status-bar notices
    // The alert history (velquor_history.sqlite3): alerts older than history_days go, and the
    // oldest go while it is larger than history_max_mb. history_days 0: no history.
    std::size_t history_days = 90;
    std::size_t history_max_mb = 200;
    // Why the file or an overriding variable could not be taken (then every value is its
    // default and the server must not start: it guards access).
    std::optional<std::string> problem;

    // Reads the file (missing: defaults), then the environment
    // (VELQUOR_HOME_URL, VELQUOR_WHATSAPP_URL, VELQUOR_YOUTUBE_URL, VELQUOR_TELEGRAM_URL,
    // VELQUOR_SUPPORT_EMAIL, VELQUOR_PROBE, VELQUOR_ALLOW_PRIVATE, VELQUOR_TG_API_ID,
    // VELQUOR_TG_API_HASH, VELQUOR_CONNECTIONS_PER_ADDRESS).
    static DeploymentSettings load(const std::filesystem::path& file);
    // Sets one key in the file, keeping the rest; false (and the file untouched) when it
    // exists but cannot be read as a JSON object, or cannot be written.
    static bool save_notifications(const std::filesystem::path& file, bool on);
};
