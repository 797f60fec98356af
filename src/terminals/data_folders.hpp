#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The terminal data folders under APPDATA/MetaQuotes/Terminal. Both functions take the
// APPDATA folder (nothing when unset) and never throw.

// The data folder whose origin.txt names exe_path (compared ignoring letter case), or
// nothing. origin.txt must be UTF-8; other encodings never match.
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
