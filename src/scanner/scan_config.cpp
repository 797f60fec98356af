#include "scanner/scan_config.hpp"

#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"

namespace {

// A rule object's field: missing is empty, anything but text makes the file malformed.
bool read_field(const nlohmann::json& rule, const char* key, std::string& out)
{
    const auto it = rule.find(key);
    if (it == rule.end())
        return true;
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

bool read_id(const nlohmann::json& value, std::int64_t& out)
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

} // namespace

std::optional<ScanConfig> parse_tg_scan_config(std::string_view text)
{
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    ScanConfig config;
    if (const auto rules = doc.find("rules"); rules != doc.end()) {
        if (!rules->is_array())
            return std::nullopt;
        for (const auto& entry : *rules) {
            ScanRule rule;
            if (!entry.is_object() || !read_field(entry, "item", rule.item) ||
                !read_field(entry, "search", rule.search) ||
                !read_field(entry, "replace", rule.replace))
                return std::nullopt;
            config.rules.push_back(std::move(rule));
        }
    }
    if (const auto selected = doc.find("selected"); selected != doc.end()) {
        if (!selected->is_array())
            return std::nullopt;
        for (const auto& entry : *selected) {
            std::int64_t id = 0;
            if (!read_id(entry, id))
                return std::nullopt;
            config.selected.insert(id);
        }
    }
    return config;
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

std::optional<ScanConfig> load_tg_scan_config(const std::filesystem::path& file)
{
    try {
        const auto text = read_whole_file(file);
        if (!text)
            return std::nullopt;
        return parse_tg_scan_config(*text);
    } catch (...) {
        return std::nullopt;
    }
}

bool save_tg_scan_config(const std::filesystem::path& file, const ScanConfig& config)
{
    auto temp = file;
    temp += ".tmp";
    std::error_code ec;
    try {
        if (!write_whole_file(temp, format_tg_scan_config(config))) {
            std::filesystem::rename(temp, file, ec);
            if (!ec)
                return true;
        }
    } catch (...) {
    }
    std::filesystem::remove(temp, ec);
    return false;
}
