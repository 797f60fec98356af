#include "scanner/scan_config.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/settings_file.hpp"

namespace {

bool read_id(const nlohmann::ordered_json& value, std::int64_t& out)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (!value.is_number_integer())
        return false;
    out = value.get<std::int64_t>();
    return true;
}

constexpr const char* RULES_EXPECTED =
    "a list of rules {\"item\": \"...\", \"search\": \"...\", \"replace\": \"...\"}";

// Nothing when any part is not as written by a save: a damaged file changes nothing rather
// than half of the settings.
std::optional<ScanConfig> take_config(SettingsFile& file, std::string* error)
{
    ScanConfig config;
    if (const auto* rules = file.find("rules")) {
        bool good = rules->is_array();
        if (good)
            for (const auto& entry : *rules) {
                ScanRule rule;
                good = entry.is_object();
                for (auto [key, field] :
                     {std::pair{"item", &rule.item}, std::pair{"search", &rule.search},
                      std::pair{"replace", &rule.replace}}) {
                    if (!good)
                        break;
                    if (const auto it = entry.find(key); it != entry.end()) {
                        good = it->is_string();
                        if (good)
                            *field = it->template get<std::string>();
                    }
                }
                if (!good)
                    break;
                config.rules.push_back(std::move(rule));
            }
        if (!good)
            file.fail("rules", RULES_EXPECTED);
    }
    if (const auto* selected = file.find("selected")) {
        bool good = selected->is_array();
        if (good)
            for (const auto& entry : *selected) {
                std::int64_t id = 0;
                if (!(good = read_id(entry, id)))
                    break;
                config.selected.insert(id);
            }
        if (!good)
            file.fail("selected", "a list of chat ids (whole numbers)");
    }
    if (file.error()) {
        if (error)
            *error = *file.error();
        return std::nullopt;
    }
    return config;
}

} // namespace

std::optional<ScanConfig> parse_tg_scan_config(std::string_view text, std::string* error)
{
    auto file = SettingsFile::parse(text, TG_SCAN_CONFIG_FILE);
    return take_config(file, error);
}

std::string format_tg_scan_config(const ScanConfig& config)
{
    auto rules = nlohmann::ordered_json::array();
    for (const auto& rule : config.rules)
        rules.push_back(nlohmann::ordered_json{
            {"item", rule.item}, {"search", rule.search}, {"replace", rule.replace}});
    nlohmann::ordered_json doc{{"rules", std::move(rules)},
                               {"selected", nlohmann::ordered_json(config.selected)}};
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

ScanConfigRead read_tg_scan_config(const std::filesystem::path& file)
{
    ScanConfigRead read;
    auto settings = SettingsFile::read(file);
    read.missing = settings.missing();
    std::string error;
    if (auto config = take_config(settings, &error))
        read.config = std::move(*config);
    else
        read.error = std::move(error);
    return read;
}

std::optional<ScanConfig> load_tg_scan_config(const std::filesystem::path& file)
{
    auto read = read_tg_scan_config(file);
    if (read.error || read.missing)
        return std::nullopt;
    return std::move(read.config);
}

std::optional<std::string> save_tg_scan_config(const std::filesystem::path& file,
                                               const ScanConfig& config, bool unreadable)
{
    return save_settings_file(file, format_tg_scan_config(config), unreadable);
}
