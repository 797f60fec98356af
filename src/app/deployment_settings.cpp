#include "app/deployment_settings.hpp"

#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"
#include "base/json_input.hpp"

namespace {

void take(const nlohmann::json& doc, const char* key, std::string& target)
{
    if (const auto it = doc.find(key); it != doc.end() && it->is_string())
        target = it->get<std::string>();
}

void take_env(const char* name, std::string& target)
{
    if (const char* value = std::getenv(name); value && *value)
        target = value;
}

// A whole number from 1 up; anything else leaves the default.
void take_count(const std::string& text, std::size_t& target)
{
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value > 0)
        target = value;
}

bool truthy(const std::string& s) { return s == "1" || s == "true" || s == "yes" || s == "on"; }

} // namespace

DeploymentSettings DeploymentSettings::load(const std::filesystem::path& file)
{
    DeploymentSettings s;
    std::string probe_text;
    std::string allow_private_text;
    std::string per_address_text;
    try {
        const auto doc = read_outside_json_file(file);
        if (doc.is_object()) {
            take(doc, "home_url", s.home_url);
            take(doc, "whatsapp_url", s.whatsapp_url);
            take(doc, "youtube_url", s.youtube_url);
            take(doc, "telegram_url", s.telegram_url);
            take(doc, "support_email", s.support_email);
            take(doc, "probe", probe_text);
            take(doc, "telegram_api_hash", s.telegram_api_hash);
            if (const auto it = doc.find("telegram_api_id"); it != doc.end())
                s.telegram_api_id = it->is_string() ? it->get<std::string>() : it->dump();
            take(doc, "webhook_token", s.webhook_token);
            take(doc, "webhook_token_file", s.webhook_token_file);
            take(doc, "tls_cert", s.tls_cert);
            take(doc, "tls_key", s.tls_key);
            take(doc, "public_host", s.public_host);
            if (const auto it = doc.find("allowed_sources"); it != doc.end() && it->is_array())
                for (const auto& entry : *it)
                    if (entry.is_string())
                        s.allowed_sources.push_back(entry.get<std::string>());
            if (const auto it = doc.find("allow_private"); it != doc.end() && it->is_boolean())
                s.allow_private = it->get<bool>();
            if (const auto it = doc.find("notifications"); it != doc.end() && it->is_boolean())
                s.notifications = it->get<bool>();
            if (const auto it = doc.find("connections_per_address");
                it != doc.end() && it->is_number_unsigned())
                per_address_text = std::to_string(it->get<std::size_t>());
        }
    } catch (...) {
    }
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
    take_count(per_address_text, s.connections_per_address);
    if (!allow_private_text.empty())
        s.allow_private = truthy(allow_private_text);
    if (!probe_text.empty())
        if (const auto probe = ProbeAddress::parse(probe_text))
            s.probe = *probe;
    return s;
}

bool DeploymentSettings::save_notifications(const std::filesystem::path& file, bool on)
{
    try {
        nlohmann::json doc = nlohmann::json::object();
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) {
            // Never replace a deployer's file that this program cannot read whole.
            doc = read_outside_json_file(file);
            if (!doc.is_object())
                return false;
        }
        doc["notifications"] = on;
        return !replace_whole_file(file, doc.dump(2) + "\n").error;
    } catch (...) {
        return false;
    }
}
