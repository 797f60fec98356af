#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

inline constexpr const char* TELEGRAM_CONFIG_FILE = "zorq_telegram.json";

// What a save takes from the live state.
struct TelegramLiveValues
{
    std::string phone_field; // the phone field's text as it stands (placeholder included)
    // The forwarding choice; nothing while the directory has not been loaded, so the saved
    // choice is kept rather than replaced by an empty one.
    std::optional<std::vector<std::int64_t>> selected;
    bool forward_enabled = false;
    std::optional<std::string> msg_template; // nothing without a Telegram tab
};

// zorq_telegram.json: one JSON object. The four keys of the Telegram features are updated on
// save; any other key is written back as it was read. Any thread.
class TelegramConfig
{
public:
    explicit TelegramConfig(std::filesystem::path file = TELEGRAM_CONFIG_FILE);

    // A missing file gives an empty map; so does one that cannot be read or holds a value of
    // the wrong type, and problem() then says why (forwarding stays off).
    void _load_tg_config();
    std::optional<std::string> problem() const;
    // Updates the map and replaces the file with it. The error text, with the file unchanged,
    // when that fails.
    std::optional<std::string> _save_tg_config(const TelegramLiveValues& live,
                                               std::string_view phone_placeholder);

    // The saved values, each with its default when missing or of the wrong type.
    std::string phone() const;
    std::vector<std::int64_t> selected() const;
    bool forward_enabled() const;
    std::string msg_template() const;

    nlohmann::ordered_json map() const;
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    mutable std::mutex map_mutex_; // guards map_, error_ and writing the file
    nlohmann::ordered_json map_ = nlohmann::ordered_json::object();
    std::optional<std::string> error_; // the file could not be read: keep it before a save
};
