#include "telegram/telegram_config.hpp"

#include <algorithm>
#include <limits>

#include "base/settings_file.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

TelegramConfig::TelegramConfig(fs::path file)
    : file_(std::move(file))
{
}

void TelegramConfig::_load_tg_config()
{
    auto file = SettingsFile::read(file_);
    std::string text;
    bool flag = false;
    file.take("phone", text);
    file.take("msg_template", text);
    file.take("forward_enabled", flag);
    // Chat ids are 64-bit; a larger one would come back as another chat's.
    const auto is_chat_id = [](const ordered_json& id) {
        return id.is_number_integer() &&
               (!id.is_number_unsigned() ||
                id.get<std::uint64_t>() <=
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    };
    if (const auto* selected = file.find("selected"))
        if (!selected->is_array() || !std::all_of(selected->begin(), selected->end(), is_chat_id))
            file.fail("selected", "a list of chat ids (whole numbers)");
    std::lock_guard lock(map_mutex_);
    error_ = file.error();
    map_ = error_ ? ordered_json::object() : file.doc();
}

std::optional<std::string> TelegramConfig::problem() const
{
    std::lock_guard lock(map_mutex_);
    return error_;
}

std::optional<std::string> TelegramConfig::_save_tg_config(const TelegramLiveValues& live,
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

    // What the user wrote is never lost to a save: the unreadable file is kept aside.
    auto failed =
        save_settings_file(file_, map_.dump(2, ' ', false, ordered_json::error_handler_t::replace),
                           error_.has_value());
    if (!failed)
        error_.reset();
    return failed;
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
