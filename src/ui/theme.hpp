#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The fixed colour table of every screen. Colours are "#RRGGBB" in upper case.
struct Theme
{
    std::string_view primary = "#E8720C";
    std::string_view primary_dark = "#C45A00";
    std::string_view primary_light = "#FFB74D";
    std::string_view primary_bg = "#FFF8F0";
    std::string_view header_bg = "#1B1B2F";
    std::string_view header_fg = "#FFFFFF";
    std::string_view header_accent = "#E8720C";
    std::string_view surface = "#F5F5F8";
    std::string_view card = "#FFFFFF";
    std::string_view card_border = "#E2E4E9";
    std::string_view card_shadow = "#D5D7DC";
    std::string_view text_primary = "#1A1A2E";
    std::string_view text_secondary = "#64748B";
    std::string_view text_muted = "#94A3B8";
    std::string_view accent_blue = "#3B82F6";
    std::string_view accent_blue_bg = "#EFF6FF";
    std::string_view success = "#10B981";
    std::string_view success_bg = "#ECFDF5";
    std::string_view error = "#EF4444";
    std::string_view error_bg = "#FEF2F2";
    std::string_view warning = "#F59E0B";
    std::string_view warning_bg = "#FFFBEB";
    std::string_view tab_active_bg = "#FFF4E6";
    std::string_view tab_active_fg = "#C45A00";
    std::string_view tab_inactive_fg = "#94A3B8";
    std::string_view input_bg = "#F8FAFC";
    std::string_view input_border = "#CBD5E1";
    std::string_view input_focus = "#E8720C";
    std::string_view divider = "#E2E8F0";
    std::string_view btn_secondary_bg = "#F1F5F9";
    std::string_view btn_secondary_fg = "#475569";
};

inline constexpr Theme THEME{};

// c' = min(255, trunc(c + (255 - c) * factor)) per channel; "#rrggbb" in lower case.
// Takes "#RRGGBB" in either case; any number of leading '#' is ignored.
std::string lighten_color(std::string_view color, double factor = 0.2);
// c' = max(0, trunc(c * (1 - factor))) per channel.
std::string darken_color(std::string_view color, double factor = 0.15);

// The colours and font weight of one create_modern_button style. Hover is the background
// lightened by 0.15, pressed the background darkened by 0.1.
struct ButtonStyle
{
    std::string_view name;
    std::string_view background;
    std::string_view foreground;
    bool bold = false;
};

// The style of that name; an unknown name gives "primary".
const ButtonStyle& button_style(std::string_view name);
