#include "telegram/group_directory.hpp"

#include <cstdio>
#include <utf8proc.h>

#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "base/text.hpp"
#include "telegram/async_bridge.hpp"
#include "telegram/group_listing.hpp"
#include "telegram/td_client.hpp"
#include "telegram/telegram_session.hpp"

namespace asio = boost::asio;
using nlohmann::json;

namespace {

bool keeps(utf8proc_int32_t cp)
{
    switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_SO:
        return cp <= 0xFE00;
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
        return true;
    default: // marks, controls, format, private use, surrogates, unassigned
        return false;
    }
}

std::string lower(std::string_view s)
{
    std::string out;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            out += static_cast<char>(*p);
            ++p;
            --left;
            continue;
        }
        utf8proc_uint8_t buf[4];
        const auto len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
        p += n;
        left -= n;
    }
    return out;
}

std::string one_decimal(double value, const char* unit)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f%s", value, unit);
    return buf;
}

std::string type_text(const std::string& kind)
{
    if (kind == "Channel")
        return "📢 Channel";
    if (kind == "Supergroup")
        return "👥 Super";
    return "💬 Group";
}

std::string colour_tag(const std::string& kind, std::size_t shown_index)
{
    const std::string parity = shown_index % 2 == 0 ? "_even" : "_odd";
    const std::string k = text::to_lower_ascii(kind);
    if (k.find("channel") != std::string::npos)
        return "channel" + parity;
    if (k.find("super") != std::string::npos)
        return "supergroup" + parity;
    return "group" + parity;
}

} // namespace

std::string _tg_clean_name(std::string_view name)
{
    std::string kept;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(name.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) { // not UTF-8: dropped like any unassigned character
            ++p;
            --left;
            continue;
        }
        if (keeps(cp))
            kept.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        p += n;
        left -= n;
    }
    std::string result(text::trim(kept));
    for (std::size_t at; (at = result.find("  ")) != std::string::npos;)
        result.erase(at, 1);
    return result.empty() ? std::string(name) : result;
}

std::string _tg_format_members(long long count)
{
    if (count >= 1'000'000)
        return one_decimal(static_cast<double>(count) / 1'000'000.0, "M");
    if (count >= 1'000)
        return one_decimal(static_cast<double>(count) / 1'000.0, "K");
    if (count >= 1)
        return std::to_string(count);
    return "-";
}

std::vector<GroupRow> group_rows(const std::vector<TelegramGroup>& groups,
                                 const std::set<std::int64_t>& selected, std::string_view filter)
{
    std::vector<GroupRow> rows;
    const std::string needle = lower(filter);
    for (const auto& g : groups) {
        if (!needle.empty() && lower(g.name).find(needle) == std::string::npos)
            continue;
        GroupRow row;
        row.peer_id = g.peer_id;
        row.sel = selected.count(g.peer_id) ? "✅" : "⬜";
        row.name = _tg_clean_name(g.name);
        row.members = _tg_format_members(g.members);
        row.type = type_text(g.kind);
        row.tag = colour_tag(g.kind, rows.size());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string group_count_text(std::size_t total, std::size_t selected)
{
    return std::to_string(total) + " | " + std::to_string(selected) + " ✓";
}

// The load, on the loop.
struct GroupDirectory::Loader
{
    static asio::awaitable<void> load(GroupDirectory& d, std::function<void(bool)> done)
    {
        std::string error;
        auto loaded = co_await fetch(d, &error);
        if (!loaded) {
            d.console_.log_message("❌ TG groups error: " + error, "ERROR");
            if (done)
                done(false);
            co_return;
        }
        const auto saved = d.saved_selection_();
        Snapshot next;
        next.loaded = true;
        for (const auto& g : *loaded) {
            next.entity_map[g.peer_id] = g.peer_id; // TDLib sends to the chat id itself
            for (const auto id : saved)
                if (id == g.peer_id)
                    next.selected.insert(id);
        }
        next.groups = std::move(*loaded);
        const auto count = next.groups.size();
        {
            std::lock_guard lock(d.state_mutex_);
            d.state_ = std::move(next);
        }
        d.changed();
        d.console_.log_message(
            "✈ Telegram: " + std::to_string(count) + " " + get_text("tg_groups_loaded"), "INFO");
        if (done)
            done(true);
    }

    static asio::awaitable<std::optional<std::vector<TelegramGroup>>> fetch(GroupDirectory& d,
                                                                            std::string* error)
    {
        auto groups = co_await fetch_tg_groups(d.session_.client(), error);
        if (groups)
            for (auto& g : *groups)
                if (g.name.empty())
                    g.name = "?";
        co_return groups;
    }
};

GroupDirectory::GroupDirectory(TelegramSession& session, AsyncBridge* bridge, ConsoleLog& console,
                               std::function<std::vector<std::int64_t>()> saved_selection,
                               SaveSettings save_settings)
    : session_(session)
    , bridge_(bridge)
    , console_(console)
    , saved_selection_(std::move(saved_selection))
    , save_settings_(std::move(save_settings))
{
}

void GroupDirectory::set_on_changed(std::function<void()> fn)
{
    std::lock_guard lock(state_mutex_);
    on_changed_ = std::move(fn);
}

void GroupDirectory::changed()
{
    std::function<void()> fn;
    {
        std::lock_guard lock(state_mutex_);
        fn = on_changed_;
    }
    if (fn)
        fn();
}

void GroupDirectory::tg_load_groups(std::function<void(bool)> done)
{
    if (!bridge_ || !session_.tg_connected())
        return;
    bridge_->run(Loader::load(*this, std::move(done)));
}

GroupDirectory::Snapshot GroupDirectory::snapshot() const
{
    std::lock_guard lock(state_mutex_);
    return state_;
}

std::vector<ForwardTarget> GroupDirectory::targets() const
{
    std::lock_guard lock(state_mutex_);
    std::vector<ForwardTarget> out;
    for (const auto& g : state_.groups) {
        const auto address = state_.entity_map.find(g.peer_id);
        if (state_.selected.count(g.peer_id) && address != state_.entity_map.end())
            out.push_back({g.name, address->second});
    }
    return out;
}

std::optional<std::vector<std::int64_t>> GroupDirectory::selection_to_save() const
{
    std::lock_guard lock(state_mutex_);
    if (!state_.loaded)
        return std::nullopt;
    return std::vector<std::int64_t>(state_.selected.begin(), state_.selected.end());
}

std::optional<std::string> GroupDirectory::tg_toggle_selection(std::int64_t peer_id)
{
    {
        std::lock_guard lock(state_mutex_);
        if (!state_.selected.erase(peer_id))
            state_.selected.insert(peer_id);
    }
    return save_settings_ ? save_settings_() : std::nullopt;
}

std::optional<std::string> GroupDirectory::tg_select_all()
{
    {
        std::lock_guard lock(state_mutex_);
        for (const auto& g : state_.groups)
            state_.selected.insert(g.peer_id);
    }
    return save_settings_ ? save_settings_() : std::nullopt;
}

std::optional<std::string> GroupDirectory::tg_deselect_all()
{
    {
        std::lock_guard lock(state_mutex_);
        state_.selected.clear();
    }
    return save_settings_ ? save_settings_() : std::nullopt;
}

void GroupDirectory::clear()
{
    {
        std::lock_guard lock(state_mutex_);
        state_ = Snapshot{};
    }
    changed();
}
