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
// Nothing when the text is not JSON or has any other shape, so that a damaged file changes
// nothing rather than half of the settings.
std::optional<ScanConfig> parse_tg_scan_config(std::string_view text);
// Two-space indentation, non-ASCII characters as they are, ids in ascending order.
std::string format_tg_scan_config(const ScanConfig& config);

// Nothing when the file is missing, unreadable or malformed; the caller keeps what it holds.
std::optional<ScanConfig> load_tg_scan_config(const std::filesystem::path& file);
// Writes "<file>.tmp" and renames it over the file, so a crash never leaves half a file.
// False when that fails; the temporary file is removed.
bool save_tg_scan_config(const std::filesystem::path& file, const ScanConfig& config);
