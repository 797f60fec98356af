#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/scan_rule.hpp"

inline constexpr const char* TG_SCAN_CONFIG_FILE = "zorq_tg_scan.json";

// What the scanner keeps between runs: its rules in order and the chosen chats (plain ids).
struct ScanConfig
{
    std::vector<ScanRule> rules;
    std::set<std::int64_t> selected;

    bool operator==(const ScanConfig&) const = default;
};

// The file's text: {"rules": [{"item", "search", "replace"}, ...], "selected": [ids]}.
// Either key may be missing (no rules, nothing chosen) and so may a rule's field (empty).
// Nothing when the text is not JSON, repeats a key or has any other shape, so that a damaged
// file changes nothing rather than half of the settings; the reason goes to *error.
std::optional<ScanConfig> parse_tg_scan_config(std::string_view text, std::string* error = nullptr);
// Two-space indentation, non-ASCII characters as they are, ids in ascending order.
std::string format_tg_scan_config(const ScanConfig& config);

struct ScanConfigRead
{
    ScanConfig config; // empty when the file is missing or broken
    bool missing = false;
    // Why the file could not be taken; the scanner must not listen then.
    std::optional<std::string> error;
};
// A missing file is an empty config; a broken one gives the error.
ScanConfigRead read_tg_scan_config(const std::filesystem::path& file);
// The config of a file that is there and sound; nothing otherwise.
std::optional<ScanConfig> load_tg_scan_config(const std::filesystem::path& file);
// Replaces the file with the config; with `unreadable`, the file there could not be read and
// is first kept aside (keep_unreadable_aside). The error text when that fails.
std::optional<std::string> save_tg_scan_config(const std::filesystem::path& file,
                                               const ScanConfig& config, bool unreadable = false);
