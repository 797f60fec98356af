#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "telegram/telegram_config.hpp"

namespace {

using Ids = std::vector<std::int64_t>;

TelegramLiveValues live(std::string phone, std::optional<Ids> selected, bool enabled,
                        std::optional<std::string> message)
{
    return {std::move(phone), std::move(selected), enabled, std::move(message)};
}

TEST(TelegramConfig, WritesUnknownKeysBackWithTwoSpacesAndNonAsciiAsIs)
{
    TempDir dir;
    write_file(dir / "zorq_telegram.json",
               R"({"theme": {"x": [1, 2]}, "phone": "+84 90", "note": "Tiếng Việt 中文"})");
    TelegramConfig config(dir / "zorq_telegram.json");
    config._load_tg_config();
    ASSERT_FALSE(config._save_tg_config(live("", Ids{-1001234567890}, true, " 📊 {SYMBOL} \n"),
                                        "Phone number"));
    EXPECT_EQ(read_file(dir / "zorq_telegram.json"), R"({
  "theme": {
    "x": [
      1,
      2
    ]
  },
  "phone": "+84 90",
  "note": "Tiếng Việt 中文",
  "selected": [
    -1001234567890
  ],
  "forward_enabled": true,
  "msg_template": "📊 {SYMBOL}"
})");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "the temporary file is gone";
}

struct SaveCase
{
    const char* name;
    TelegramLiveValues values;
    const char* phone;
    Ids selected;
    const char* message; // nullptr: the key stays absent
};

class SaveRules : public testing::TestWithParam<SaveCase>
{
};

TEST_P(SaveRules, UpdateOnlyWhatTheLiveValuesSay)
{
    const auto& c = GetParam();
    TempDir dir;
    write_file(dir / "zorq_telegram.json", R"({"phone": "+1555", "selected": [7, 8]})");
    TelegramConfig config(dir / "zorq_telegram.json");
    config._load_tg_config();
    ASSERT_FALSE(config._save_tg_config(c.values, "Số điện thoại"));
    TelegramConfig reread(dir / "zorq_telegram.json");
    reread._load_tg_config();
    EXPECT_EQ(reread.phone(), c.phone);
    EXPECT_EQ(reread.selected(), c.selected);
    EXPECT_EQ(reread.map().contains("msg_template"), c.message != nullptr);
    if (c.message) {
        EXPECT_EQ(reread.msg_template(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveRules,
    testing::Values(
        SaveCase{"NewPhoneTrimmed", live("  +84901 \t", Ids{}, false, {}), "+84901", {}, nullptr},
        SaveCase{"EmptyPhoneKeepsSaved", live("   ", Ids{1}, false, {}), "+1555", {1}, nullptr},
        SaveCase{
            "PlaceholderKeepsSaved", live("Số điện thoại", Ids{}, false, {}), "+1555", {}, nullptr},
        SaveCase{"DirectoryNotLoadedKeepsSelection",
                 live("", std::nullopt, true, {}),
                 "+1555",
                 {7, 8},
                 nullptr},
        SaveCase{
            "TabWritesTemplate", live("", Ids{}, false, std::string(" hi ")), "+1555", {}, "hi"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TelegramConfig, SomethingOtherThanAnObjectCountsAsAbsent)
{
    for (const char* text : {"[1, 2]", "{broken", "\"text\"", ""}) {
        TempDir dir;
        write_file(dir / "zorq_telegram.json", text);
        TelegramConfig config(dir / "zorq_telegram.json");
        config._load_tg_config();
        EXPECT_TRUE(config.map().empty()) << text;
        EXPECT_FALSE(config.forward_enabled());
        ASSERT_FALSE(config._save_tg_config(live("", std::nullopt, false, {}), "Phone number"));
        EXPECT_EQ(read_file(dir / "zorq_telegram.json"),
                  "{\n  \"selected\": [],\n  \"forward_enabled\": false\n}")
            << text;
    }
}

// Once half read: a master then forwarded with half of what the user saved, without a word.
TEST(TelegramConfig, AValueOfTheWrongTypeLeavesForwardingOffAndTheFileKeptAside)
{
    TempDir dir;
    const std::string broken =
        R"({"phone": "+1", "selected": [1, "2", -4], "forward_enabled": true, "msg_template": "x"})";
    write_file(dir / "zorq_telegram.json", broken);
    TelegramConfig config(dir / "zorq_telegram.json");
    config._load_tg_config();
    ASSERT_TRUE(config.problem());
    EXPECT_NE(config.problem()->find(R"(key "selected": expected a list of chat ids)"),
              std::string::npos)
        << *config.problem();
    EXPECT_EQ(config.phone(), "");
    EXPECT_EQ(config.selected(), Ids{});
    EXPECT_FALSE(config.forward_enabled());
    EXPECT_EQ(config.msg_template(), "");
    EXPECT_EQ(read_file(dir / "zorq_telegram.json"), broken);

    ASSERT_FALSE(config._save_tg_config(live("+2", Ids{7}, false, {}), "Phone number"));
    EXPECT_FALSE(config.problem());
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("zorq_telegram.json.unreadable-")) {
            EXPECT_EQ(read_file(entry.path()), broken);
            ++kept;
        }
    EXPECT_EQ(kept, 1);
}

TEST(TelegramConfig, AFailedWriteSaysWhyAndLeavesTheFileAlone)
{
    TempDir dir;
    TelegramConfig config(dir / "missing-folder" / "zorq_telegram.json");
    const auto error = config._save_tg_config(live("+1", Ids{}, true, {}), "Phone number");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("zorq_telegram.json"), std::string::npos) << *error;
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
}

} // namespace
