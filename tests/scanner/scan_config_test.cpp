#include <ostream>

#include <gtest/gtest.h>

#include "scanner/scan_config.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

const ScanConfig SAMPLE{{{"vàng", "Vàng", "XAUUSD"}, {"", "BUY", "C:\\path"}},
                        {1234567890, 5, 777000}};

TEST(ScanConfigFile, WrittenIndentedWithTextAsItIs)
{
    EXPECT_EQ(format_tg_scan_config(SAMPLE), R"({
  "rules": [
    {
      "item": "vàng",
      "search": "Vàng",
      "replace": "XAUUSD"
    },
    {
      "item": "",
      "search": "BUY",
      "replace": "C:\\path"
    }
  ],
  "selected": [
    5,
    777000,
    1234567890
  ]
})");
    EXPECT_EQ(format_tg_scan_config({}), "{\n  \"rules\": [],\n  \"selected\": []\n}");
}

TEST(ScanConfigFile, SaveThenLoadGivesTheSameAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const auto file = dir / TG_SCAN_CONFIG_FILE;
    write_file(file, "old contents");
    ASSERT_FALSE(save_tg_scan_config(file, SAMPLE));
    EXPECT_EQ(load_tg_scan_config(file), SAMPLE);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(ScanConfigFile, FailedSaveReportsAndRemovesTemporaryFile)
{
    TempDir dir;
    // Renaming a file over a folder fails after the temporary file was written.
    const auto blocked = dir / "blocked.json";
    fs::create_directory(blocked);
    const auto error = save_tg_scan_config(blocked, SAMPLE);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("blocked.json"), std::string::npos) << *error;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
    EXPECT_TRUE(save_tg_scan_config(dir / "missing" / TG_SCAN_CONFIG_FILE, SAMPLE));
}

TEST(ScanConfigFile, MissingOrUnreadableFileGivesNothing)
{
    TempDir dir;
    EXPECT_FALSE(load_tg_scan_config(dir / TG_SCAN_CONFIG_FILE));
    EXPECT_FALSE(load_tg_scan_config(dir.path())); // a folder
}

struct ParseCase
{
    const char* name;
    const char* text;
    std::optional<ScanConfig> expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ScanConfigParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ScanConfigParse, ReadsDocumentedShapeOnly)
{
    EXPECT_EQ(parse_tg_scan_config(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ScanConfigParse,
    ::testing::Values(
        ParseCase{"EmptyObject", "{}", ScanConfig{}},
        ParseCase{"MissingSelected", R"({"rules": [{"item": "a", "search": "b", "replace": "c"}]})",
                  ScanConfig{{{"a", "b", "c"}}, {}}},
        ParseCase{"MissingRuleFieldsAreEmpty", R"({"rules": [{"search": "GOLD"}], "selected": []})",
                  ScanConfig{{{"", "GOLD", ""}}, {}}},
        ParseCase{"DuplicateIdsAndOtherKeys", R"({"selected": [3, 1, 3], "extra": true})",
                  ScanConfig{{}, {1, 3}}},
        ParseCase{"NotJson", "{\"rules\": [", std::nullopt}, ParseCase{"Empty", "", std::nullopt},
        ParseCase{"NotAnObject", "[]", std::nullopt},
        ParseCase{"RulesNotArray", R"({"rules": {}})", std::nullopt},
        ParseCase{"RuleNotObject", R"({"rules": ["GOLD"]})", std::nullopt},
        ParseCase{"FieldNotText", R"({"rules": [{"item": 5, "search": "a"}]})", std::nullopt},
        ParseCase{"SelectedNotArray", R"({"selected": 5})", std::nullopt},
        ParseCase{"IdNotInteger", R"({"selected": [1, "2"]})", std::nullopt},
        ParseCase{"IdFractional", R"({"selected": [1.5]})", std::nullopt},
        ParseCase{"DuplicateKey", R"({"selected": [1], "selected": []})", std::nullopt},
        ParseCase{"IdBeyondRange", R"({"selected": [18446744073709551615]})", std::nullopt},
        ParseCase{"InvalidUtf8", "{\"rules\": [{\"item\": \"\xFF\"}]}", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
