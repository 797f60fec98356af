#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The folder that holds the running executable.
std::filesystem::path get_exe_dir();

// The folder named by the APPDATA environment variable, when it is set and not empty.
std::optional<std::filesystem::path> appdata_dir();

// APPDATA/MetaQuotes/Terminal/Common/Files, when APPDATA is set.
std::optional<std::filesystem::path> common_files_dir();

// Paths to and from the UTF-8 text that records, messages and settings carry. On Windows a
// path's own string() goes through the ANSI code page and fails on other scripts.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);
