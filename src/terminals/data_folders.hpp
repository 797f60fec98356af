#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The terminal data folders under APPDATA/MetaQuotes/Terminal. Both functions take the
// APPDATA folder (nothing when unset) and never throw.

// The data folder whose origin.txt names exe_path or its folder, or nothing. The first
// match in listing order wins; "Common" is never one.
std::optional<std::filesystem::path>
find_terminal_data_folder(const std::string& exe_path,
                          const std::optional<std::filesystem::path>& appdata);

// Every directory under the terminal base folder except "Common" and "Community", in
// listing order.
std::vector<std::filesystem::path>
get_all_appdata_terminal_folders(const std::optional<std::filesystem::path>& appdata);

// The terminal's MQL4/Files or MQL5/Files folder.
std::filesystem::path files_folder_of(const std::filesystem::path& data_folder,
                                      const std::string& platform);

// origin.txt as UTF-8 text, trimmed. The terminals write it in UTF-16LE with a byte-order
// mark; UTF-16BE with a mark and UTF-8 with or without one are read too. Nothing when the
// bytes do not decode.
std::optional<std::string> decode_origin_text(std::string_view bytes);

// A path that Windows gave: a drive letter and a separator, or a UNC path.
bool is_windows_path(std::string_view path);

// Whether the decoded origin names the executable itself or its folder, ignoring letter
// case and trailing separators. For Windows paths `\` and `/` count as one.
bool origin_names_executable(std::string_view origin, std::string_view exe_path);

// The roaming application-data folders of a Wine prefix:
// drive_c/users/<user>/AppData/Roaming, or the older drive_c/users/<user>/Application Data,
// for every user folder in listing order. Never throws.
std::vector<std::filesystem::path> wine_appdata_folders(const std::filesystem::path& prefix);
