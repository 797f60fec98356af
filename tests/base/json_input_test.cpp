#include <ostream>

#include <gtest/gtest.h>

#include "app/deployment_settings.hpp"
#include "base/json_input.hpp"
#include "base/localisation.hpp"
#include "support/temp_dir.hpp"

namespace {

std::string nested(std::size_t levels, const std::string& inside = "1")
{
    return std::string(levels, '[') + inside + std::string(levels, ']');
}

struct DepthCase
{
    const char* name;
    std::string text;
    bool within;
};

// Short test names in the runner's listing.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class JsonDepthTable : public ::testing::TestWithParam<DepthCase>
{
};

TEST_P(JsonDepthTable, CountsOnlyStructuralBrackets)
{
    const auto& c = GetParam();
    EXPECT_EQ(json_depth_within(c.text), c.within);
    EXPECT_EQ(parse_outside_json(c.text).is_discarded(), !c.within);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonDepthTable,
    ::testing::Values(
        DepthCase{"Flat", R"({"a": 1, "b": [1, 2], "c": {}})", true},
        DepthCase{"AtTheLimit", nested(64), true}, DepthCase{"OneOver", nested(65), false},
        DepthCase{"ObjectsCountToo", "{\"a\":" + nested(63) + "}", true},
        DepthCase{"ObjectsCountTooOver", "{\"a\":" + nested(64) + "}", false},
        DepthCase{"SiblingsDoNotAddUp",
                  "[" + nested(60) + "," + nested(60) + "," + nested(60) + "]", true},
        DepthCase{"BracketsInText",
                  R"(["[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[)"
                  R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])",
                  true},
        DepthCase{"EscapedQuoteKeepsTheText", "[\"\\\"" + std::string(100, '[') + "\"]", true},
        DepthCase{"EscapedBackslashEndsTheText", "[\"\\\\\"," + nested(64) + "]", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading these files dumped deep values and overflowed the stack at start.
TEST(SettingsFiles, DeeplyNestedValuesGiveTheDefaults)
{
    TempDir dir;
    const auto deep = nested(200'000);

    write_file(dir / "zorq_language.json", R"({"language": )" + deep + "}");
    set_current_language("vi");
    load_language(dir / "zorq_language.json");
    EXPECT_EQ(current_language(), "en");

    write_file(dir / "zorq_deployment.json",
               R"({"home_url": "https://deployed.example", "telegram_api_id": )" + deep + "}");
    const auto settings = DeploymentSettings::load(dir / "zorq_deployment.json");
    EXPECT_EQ(settings.telegram_api_id, "");
    EXPECT_EQ(settings.home_url, DeploymentSettings{}.home_url);
}

} // namespace
