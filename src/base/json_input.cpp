#include "base/json_input.hpp"

#include <fstream>
#include <iterator>

bool json_depth_within(std::string_view text, std::size_t max_depth)
{
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

nlohmann::json parse_outside_json(std::string_view text)
{
    if (!json_depth_within(text))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

nlohmann::json read_outside_json_file(const std::filesystem::path& file)
{
    try {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            const std::string text{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            if (!in.bad())
                return parse_outside_json(text);
        }
    } catch (...) {
    }
    return nlohmann::json(nlohmann::json::value_t::discarded);
}
