#include "telegram/telegram_config.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/text.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

TelegramConfig::TelegramConfig(fs::path file)
    : file_(std::move(file))
{
}

void TelegramConfig::_load_tg_config()
{
    ordered_json map = ordered_json::object();
    try {
        std::ifstream in(file_, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            auto parsed = ordered_json::parse(text.str(), nullptr, false);
            if (parsed.is_object())
                map = std::move(parsed);
        }
    } catch (const std::exception&) {
    }
    std::lock_guard lock(map_mutex_);
    map_ = std::move(map);
}

bool TelegramConfig::_save_tg_config(const TelegramLiveValues& live,
                                     std::string_view phone_placeholder)
{
    std::lock_guard lock(map_mutex_);
    const auto phone = text::trim(live.phone_field);
    if (!phone.empty() && phone != phone_placeholder)
        map_["phone"] = std::string(phone);
    if (live.selected)
        map_["selected"] = *live.selected;
    else if (!map_.contains("selected") || !map_["selected"].is_array())
        map_["selected"] = ordered_json::array();
    map_["forward_enabled"] = live.forward_enabled;
    if (live.msg_template)
        map_["msg_template"] = std::string(text::trim(*live.msg_template));

    auto temp = file_;
    temp += ".tmp";
    try {
        const std::string body = map_.dump(2, ' ', false, ordered_json::error_handler_t::replace);
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (!out)
                return false;
            out << body;
            if (!out.flush())
                throw std::runtime_error("write failed");
        }
        fs::rename(temp, file_);
        return true;
    } catch (const std::exception&) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
}

namespace {

template <typename T, typename Check>
T value_or(const ordered_json& map, const char* key, T fallback, Check check)
{
    const auto it = map.find(key);
    if (it == map.end() || !check(*it))
        return fallback;
    return it->template get<T>();
}

} // namespace

std::string TelegramConfig::phone() const
{
    std::lock_guard lock(map_mutex_);
    return value_or<std::string>(map_, "phone", "", [](const auto& v) { return v.is_string(); });
}

std::vector<std::int64_t> TelegramConfig::selected() const
{
    std::lock_guard lock(map_mutex_);
    std::vector<std::int64_t> ids;
    const auto it = map_.find("selected");
    if (it == map_.end() || !it->is_array())
        return ids;
    for (const auto& v : *it)
        if (v.is_number_integer())
            ids.push_back(v.get<std::int64_t>());
    return ids;
}

bool TelegramConfig::forward_enabled() const
{
    std::lock_guard lock(map_mutex_);
    return value_or<bool>(map_, "forward_enabled", false,
                          [](const auto& v) { return v.is_boolean(); });
}

std::string TelegramConfig::msg_template() const
{
    std::lock_guard lock(map_mutex_);
    return value_or<std::string>(map_, "msg_template", "",
                                 [](const auto& v) { return v.is_string(); });
}

ordered_json TelegramConfig::map() const
{
    std::lock_guard lock(map_mutex_);
    return map_;
}
