#pragma once

#include "webhook/connectivity.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

// Values supplied by whoever deploys the application: a JSON file beside the executable,
// each value overridable by an environment variable. Defaults are harmless placeholders.
struct DeploymentSettings
{
    static constexpr const char* FILE_NAME = "zorq_deployment.json";

    std::string home_url = "https://velquor.example";
    std::string whatsapp_url = "https://wa.me/0000000000";
    std::string youtube_url = "https://www.youtube.com/@velquor";
    std::string telegram_url = "https://t.me/velquor";
    std::string support_email = "support@velquor.example";
    ProbeAddress probe;          // the public resolver of the connectivity checks
    bool allow_private = false;  // start even on a private outward address
    std::string telegram_api_id;
    std::string telegram_api_hash;
    // Open webhook connections one address may hold (TradingView's are free of it).
    std::size_t connections_per_address = 32;

    // Reads the file (missing or broken: defaults), then the environment
    // (VELQUOR_HOME_URL, VELQUOR_WHATSAPP_URL, VELQUOR_YOUTUBE_URL, VELQUOR_TELEGRAM_URL,
    // VELQUOR_SUPPORT_EMAIL, VELQUOR_PROBE, VELQUOR_ALLOW_PRIVATE, VELQUOR_TG_API_ID,
    // VELQUOR_TG_API_HASH, VELQUOR_CONNECTIONS_PER_ADDRESS).
    static DeploymentSettings load(const std::filesystem::path& file);
};
