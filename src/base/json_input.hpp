#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

// JSON from outside (webhook bodies, peers' replies, settings files) is checked for depth
// before it is parsed: dumping, copying or comparing a value recurses once per level, so a
// body of 60,000 brackets would exhaust the stack. No alert or setting needs more levels.
inline constexpr std::size_t JSON_MAX_DEPTH = 64;

// True when no array or object in the text lies more than max_depth levels deep. Brackets
// inside strings do not count. Does not check that the text is valid JSON.
bool json_depth_within(std::string_view text, std::size_t max_depth = JSON_MAX_DEPTH);

// Parses JSON from outside: a discarded value when the text is invalid or too deep.
nlohmann::json parse_outside_json(std::string_view text);

// The whole file parsed as above; a discarded value when it cannot be read either.
nlohmann::json read_outside_json_file(const std::filesystem::path& file);
