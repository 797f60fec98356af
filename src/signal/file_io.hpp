#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Creates or truncates the file and writes the bytes in one piece.
// Returns the error text on failure ("Permission denied: '/path'").
std::optional<std::string> write_whole_file(const std::filesystem::path& file, std::string_view bytes);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& file);
