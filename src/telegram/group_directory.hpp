#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "telegram/group_listing.hpp"

class AsyncBridge;
class ConsoleLog;
class TelegramSession;

// Where a message for a chosen group goes, with the raw name for log lines.
struct ForwardTarget
{
    std::string name;
    std::int64_t chat_id = 0;
    bool operator==(const ForwardTarget&) const = default;
};

// The name as the group lists show it: marks, controls and pictographs above U+FE00 dropped,
// trimmed, runs of ASCII spaces made single; the raw name when nothing is left.
std::string _tg_clean_name(std::string_view name);
// 1.2K, 2.5M, 999, or "-" for 0 and less.
std::string _tg_format_members(long long count);

// One row of a group list, as _tg_refresh_tree draws it.
struct GroupRow
{
    std::int64_t peer_id = 0;
    std::string sel;     // "✅" or "⬜"
    std::string name;    // cleaned
    std::string members; // short form
    std::string type;    // "📢 Channel", "👥 Super", "💬 Group"
    std::string tag;     // colour tag: kind and parity among the rows shown
};

// The rows shown for a filter (matched case-insensitively against the raw name), in order.
std::vector<GroupRow> group_rows(const std::vector<TelegramGroup>& groups,
                                 const std::set<std::int64_t>& selected, std::string_view filter);
// "{total} | {selected} ✓"
std::string group_count_text(std::size_t total, std::size_t selected);

// The account's groups and channels, their send addresses and the forwarding choice. Loaded
// on the loop from TDLib; read from any thread; the choice is changed on the UI thread.
class GroupDirectory
{
public:
    struct Snapshot
    {
        std::vector<TelegramGroup> groups;
        std::map<std::int64_t, std::int64_t> entity_map; // peer id -> chat id to send to
        std::set<std::int64_t> selected;
        bool loaded = false; // loaded since start or the last log-out
    };

    // saved_selection reads the saved choice; save_settings writes the settings file and
    // gives the error text when that fails.
    using SaveSettings = std::function<std::optional<std::string>()>;
    GroupDirectory(TelegramSession& session, AsyncBridge* bridge, ConsoleLog& console,
                   std::function<std::vector<std::int64_t>()> saved_selection,
                   SaveSettings save_settings);

    // Called on the loop after a load or a clear; the view posts a redraw.
    void set_on_changed(std::function<void()> fn);

    // Does nothing unless logged in. On the loop: lists at most 200 chats, keeps the groups
    // and channels, restores the saved choice among them. done(true) after a load,
    // done(false) after a failure (the previous directory stays).
    void tg_load_groups(std::function<void(bool)> done = {});

    Snapshot snapshot() const;
    // The chosen groups with an address, in directory order.
    std::vector<ForwardTarget> targets() const;
    // What a save writes as "selected": nothing before the first load, so the saved choice stays.
    std::optional<std::vector<std::int64_t>> selection_to_save() const;

    // Each changes the choice and saves the settings; the save's error text when it failed.
    std::optional<std::string> tg_toggle_selection(std::int64_t peer_id);
    std::optional<std::string> tg_select_all();
    std::optional<std::string> tg_deselect_all();

    // Log-out: empties directory, addresses and choice, without saving.
    void clear();

private:
    struct Loader;
    friend struct Loader;

    void changed();

    TelegramSession& session_;
    AsyncBridge* bridge_;
    ConsoleLog& console_;
    std::function<std::vector<std::int64_t>()> saved_selection_;
    SaveSettings save_settings_;

    mutable std::mutex state_mutex_; // guards state_ and on_changed_
    Snapshot state_;
    std::function<void()> on_changed_;
};
