/*
 * Mixes colours towards white or black and looks up button styles. Both mixers split the text into
 * three channels, change each by itself and format the result as hex again. Bad input raises no
 * error: a character that is not a hex digit, or a missing pair, counts as 0.
 */
#include "ui/theme.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

struct Rgb
{
    int r = 0, g = 0, b = 0;
};

int hex_pair(std::string_view s, std::size_t at)
{
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return 0;
    };
    if (at + 1 >= s.size())
        return 0;
    return digit(s[at]) * 16 + digit(s[at + 1]);
}

Rgb parse(std::string_view color)
{
    while (!color.empty() && color.front() == '#')
        color.remove_prefix(1);
    return {hex_pair(color, 0), hex_pair(color, 2), hex_pair(color, 4)};
}

std::string format(Rgb c)
{
    char out[8];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", c.r, c.g, c.b);
    return out;
}

} // namespace

std::string lighten_color(std::string_view color, double factor)
{
    const auto up = [factor](int c) {
        // With factor 0.15, "#E8720C" is 232, 114, 12 and becomes 235, 135, 48, so "#eb8730".
        return std::min(255, static_cast<int>(std::trunc(c + (255 - c) * factor)));
    };
    const auto c = parse(color);
    return format({up(c.r), up(c.g), up(c.b)});
}

std::string darken_color(std::string_view color, double factor)
{
    const auto down = [factor](int c) {
        // With factor 0.1, 232, 114, 12 becomes 208, 102, 10, so "#d0660a".
        return std::max(0, static_cast<int>(std::trunc(c * (1.0 - factor))));
    };
    const auto c = parse(color);
    return format({down(c.r), down(c.g), down(c.b)});
}

const ButtonStyle& button_style(std::string_view name)
{
    // Static, so the returned reference stays valid for callers. "primary" must stay first,
    // because styles[0] is the fallback.
    static const std::array<ButtonStyle, 7> styles{{
        {"primary", THEME.primary, "#FFFFFF", true},
        {"secondary", THEME.btn_secondary_bg, THEME.btn_secondary_fg, false},
        {"danger", THEME.error, "#FFFFFF", true},
        {"success", THEME.success, "#FFFFFF", true},
        {"blue", THEME.accent_blue, "#FFFFFF", false},
        {"ghost", THEME.card, THEME.text_secondary, false},
        {"orange", THEME.warning, "#FFFFFF", false},
    }};
    for (const auto& s : styles)
        if (s.name == name)
            return s;
    return styles[0];
}
