#include <gtest/gtest.h>

#include "ui/theme.hpp"

namespace {

struct ColorCase
{
    const char* name;
    bool lighten;
    const char* color;
    double factor;
    const char* expected;
};

TEST(ColorArithmetic, MatchesTable)
{
    const ColorCase cases[] = {
        {"primary_hover", true, "#E8720C", 0.15, "#eb8730"},
        {"primary_pressed", false, "#E8720C", 0.1, "#d0660a"},
        {"secondary_hover", true, "#F1F5F9", 0.15, "#f3f6f9"},
        {"secondary_pressed", false, "#F1F5F9", 0.1, "#d8dce0"},
        {"danger_hover", true, "#EF4444", 0.15, "#f16060"},
        {"danger_pressed", false, "#EF4444", 0.1, "#d73d3d"},
        {"success_hover", true, "#10B981", 0.15, "#33c393"},
        {"success_pressed", false, "#10B981", 0.1, "#0ea674"},
        {"blue_hover", true, "#3B82F6", 0.15, "#5894f7"},
        {"blue_pressed", false, "#3B82F6", 0.1, "#3575dd"},
        {"ghost_hover", true, "#FFFFFF", 0.15, "#ffffff"},
        {"ghost_pressed", false, "#FFFFFF", 0.1, "#e5e5e5"},
        {"orange_hover", true, "#F59E0B", 0.15, "#f6ac2f"},
        {"orange_pressed", false, "#F59E0B", 0.1, "#dc8e09"},
        {"lower_case_input", true, "#e8720c", 0.15, "#eb8730"},
        {"two_hashes", true, "##E8720C", 0.15, "#eb8730"},
        {"factor_zero_lighten", true, "#123456", 0.0, "#123456"},
        {"factor_one_lighten", true, "#123456", 1.0, "#ffffff"},
        {"factor_zero_darken", false, "#123456", 0.0, "#123456"},
        {"factor_one_darken", false, "#123456", 1.0, "#000000"},
    };
    for (const auto& c : cases) {
        const auto got =
            c.lighten ? lighten_color(c.color, c.factor) : darken_color(c.color, c.factor);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ColorArithmetic, DefaultFactors)
{
    EXPECT_EQ(lighten_color("#E8720C"), "#ec8e3c");
    EXPECT_EQ(darken_color("#E8720C"), "#c5600a");
    EXPECT_EQ(lighten_color("#000000"), "#333333");
    EXPECT_EQ(darken_color("#FFFFFF"), "#d8d8d8");
    EXPECT_EQ(lighten_color("#FFFFFF"), "#ffffff");
    EXPECT_EQ(darken_color("#000000"), "#000000");
}

TEST(ButtonStyles, UnknownNameIsPrimary)
{
    EXPECT_EQ(button_style("no-such-style").name, "primary");
    EXPECT_EQ(button_style("ghost").foreground, THEME.text_secondary);
    EXPECT_TRUE(button_style("danger").bold);
    EXPECT_FALSE(button_style("blue").bold);
}

} // namespace
