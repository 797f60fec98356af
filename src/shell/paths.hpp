#pragma once

#include <filesystem>
#include <optional>

// The folder that holds the running executable.
std::filesystem::path get_exe_dir();

// The folder named by the APPDATA environment variable, when it is set and not empty.
std::optional<std::filesystem::path> appdata_dir();

// APPDATA/MetaQuotes/Terminal/Common/Files, when APPDATA is set.
std::optional<std::filesystem::path> common_files_dir();
