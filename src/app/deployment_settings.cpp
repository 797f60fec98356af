#include "app/deployment_settings.hpp"

#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"
#include "base/settings_file.hpp"
#include "webhook/webhook_access.hpp"

namespace {

// The most connections one address may hold; above it the cap no longer protects.
constexpr std::size_t MAX_CONNECTIONS_PER_ADDRESS = 100'000;
// A hundred years, and a terabyte: beyond either the value is a typing slip.
constexpr std::size_t MAX_HISTORY_DAYS = 36'500;
constexpr std::size_t MAX_HISTORY_MB = 1'048'576;

// A variable that is set but empty counts as unset, so it cannot clear a value from the file.
void take_env(const char* name, std::string& target)
{
    if (const char* value = std::getenv(name); value && *value)
        target = value;
}

// The match is exact and case-sensitive: "TRUE" counts as false.
bool truthy(const std::string& s) { return s == "1" || s == "true" || s == "yes" || s == "on"; }

// A token or source the server would refuse at its start is named with its key here.
void check_access_values(SettingsFile& file, const DeploymentSettings& s)
{
    if (!s.webhook_token.empty() && !is_valid_webhook_token(s.webhook_token))
        file.fail("webhook_token", WEBHOOK_TOKEN_FORM);
    AccessSettings access;
    access.allowed_sources = s.allowed_sources;
    std::string error;
    if (!SourceList::parse(allowed_source_entries(access), &error))
        file.fail("allowed_sources", "addresses or CIDR ranges (" + error + ")");
}

// Every key of the file, checked; the probe as written, for the environment to override.
void take_file_values(SettingsFile& settings, DeploymentSettings& s, std::string& probe_text)
{
    settings.keep_secret("webhook_token");
    settings.keep_secret("telegram_api_hash");
    settings.take("home_url", s.home_url);
    settings.take("whatsapp_url", s.whatsapp_url);
    settings.take("youtube_url", s.youtube_url);
    settings.take("telegram_url", s.telegram_url);
    settings.take("support_email", s.support_email);
    settings.take("probe", probe_text);
    settings.take("telegram_api_hash", s.telegram_api_hash);
    if (const auto* id = settings.find("telegram_api_id")) {
        if (id->is_string())
            s.telegram_api_id = id->get<std::string>();
        else if (id->is_number_integer())
            s.telegram_api_id = id->dump();
        else
            settings.fail("telegram_api_id", "a whole number or a text in quotes");
    }
    settings.take("webhook_token", s.webhook_token);
    settings.take("webhook_token_file", s.webhook_token_file);
    settings.take("tls_cert", s.tls_cert);
    settings.take("tls_key", s.tls_key);
    settings.take("public_host", s.public_host);
    settings.take("allowed_sources", s.allowed_sources);
    settings.take("allow_private", s.allow_private);
    settings.take("notifications", s.notifications);
    settings.take_count("connections_per_address", s.connections_per_address, 1,
                        MAX_CONNECTIONS_PER_ADDRESS);
    settings.take_count("history_days", s.history_days, 0, MAX_HISTORY_DAYS);
    settings.take_count("history_max_mb", s.history_max_mb, 1, MAX_HISTORY_MB);
    settings.refuse_unknown_keys();
    if (!probe_text.empty() && !ProbeAddress::parse(probe_text))
        settings.fail("probe", "an address with a port, such as \"8.8.8.8:53\"");
    check_access_values(settings, s);
}

// The environment's overrides; a value that cannot be taken is the problem.
void take_environment(DeploymentSettings& s, std::string probe_text)
{
    std::string allow_private_text;
    std::string per_address_text;
    take_env("VELQUOR_HOME_URL", s.home_url);
    take_env("VELQUOR_WHATSAPP_URL", s.whatsapp_url);
    take_env("VELQUOR_YOUTUBE_URL", s.youtube_url);
    take_env("VELQUOR_TELEGRAM_URL", s.telegram_url);
    take_env("VELQUOR_SUPPORT_EMAIL", s.support_email);
    take_env("VELQUOR_PROBE", probe_text);
    take_env("VELQUOR_TG_API_ID", s.telegram_api_id);
    take_env("VELQUOR_TG_API_HASH", s.telegram_api_hash);
    take_env("VELQUOR_ALLOW_PRIVATE", allow_private_text);
    take_env("VELQUOR_CONNECTIONS_PER_ADDRESS", per_address_text);
    if (!per_address_text.empty()) {
        std::size_t value = 0;
        const auto* end = per_address_text.data() + per_address_text.size();
        const auto [stop, ec] = std::from_chars(per_address_text.data(), end, value);
        if (ec == std::errc() && stop == end && value >= 1 && value <= MAX_CONNECTIONS_PER_ADDRESS)
            s.connections_per_address = value;
        else
            s.problem = "VELQUOR_CONNECTIONS_PER_ADDRESS: expected a whole number from 1 to " +
                        std::to_string(MAX_CONNECTIONS_PER_ADDRESS) + ", found \"" +
                        per_address_text + "\"";
    }
    if (!allow_private_text.empty())
        s.allow_private = truthy(allow_private_text);
    if (!probe_text.empty()) {
        // A probe that cannot be read must not quietly become the public default.
        if (const auto probe = ProbeAddress::parse(probe_text))
            s.probe = *probe;
        else
            s.problem = "VELQUOR_PROBE: expected an IPv4 address with an optional :PORT, "
                        "found \"" +
                        probe_text + "\"";
    }
}

} // namespace

DeploymentSettings DeploymentSettings::load(const std::filesystem::path& file)
{
    DeploymentSettings s;
    std::string probe_text;
    auto settings = SettingsFile::read(file);
    take_file_values(settings, s, probe_text);
    if (settings.error()) {
        // Nothing of a broken file is kept: its protection may be the part that was lost.
        s = DeploymentSettings{};
        s.problem = settings.error();
        return s;
    }
    take_environment(s, probe_text);
    return s;
}

bool DeploymentSettings::save_notifications(const std::filesystem::path& file, bool on)
{
    try {
        // Never replace a deployer's file that this program cannot read whole: a lenient
        // rewrite would keep the last of two "webhook_token" keys and drop the protection.
        const auto read = SettingsFile::read(file);
        if (!read.ok())
            return false;
        auto doc = read.doc();
        doc["notifications"] = on;
        return !replace_whole_file(
                    file, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")
                    .error;
    } catch (...) {
        return false;
    }
}
