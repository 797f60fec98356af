#include "base/localisation.hpp"

#include "support/temp_dir.hpp"

#include <thread>

#include <ostream>

#include <gtest/gtest.h>

namespace {

// Each test starts in English and leaves English behind.
class LocalisationFixture : public ::testing::Test
{
protected:
    void SetUp() override { set_current_language("en"); }
    void TearDown() override { set_current_language("en"); }
    TempDir dir_;
    std::filesystem::path file() const { return dir_ / "zorq_language.json"; }
};

struct LoadCase
{
    const char* name;
    const char* content; // nullptr: no file
    const char* language;
    const char* key;
    const char* text;
};

// Short test names in the runner's listing.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LanguageFileTable : public LocalisationFixture, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(LanguageFileTable, LoadsTheSavedLanguage)
{
    const auto& c = GetParam();
    if (c.content)
        write_file(file(), c.content);
    load_language(file());
    EXPECT_EQ(current_language(), c.language);
    EXPECT_EQ(get_text(c.key), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LanguageFileTable,
    ::testing::Values(
        LoadCase{"NoFile", nullptr, "en", "start_server", "START SERVER"},
        LoadCase{"Chinese", R"({"language": "zh"})", "zh", "multi_connected", "已连接"},
        LoadCase{"Vietnamese", R"({"language": "vi"})", "vi", "start_server", "KHỞI ĐỘNG"},
        LoadCase{"UnknownCodeKeptButEnglishUsed", R"({"language": "fr"})", "fr", "refresh",
                 "Refresh"},
        LoadCase{"WrongMemberName", R"({"lang": "vi"})", "en", "start_server", "START SERVER"},
        LoadCase{"JsonArray", R"(["vi"])", "en", "start_server", "START SERVER"},
        LoadCase{"NotJson", "vi please", "en", "start_server", "START SERVER"},
        LoadCase{"UnknownKeyIsItself", R"({"language": "vi"})", "vi", "no_such_key",
                 "no_such_key"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalisationFixture, SaveWritesTheExactObjectAndSwitchesAtOnce)
{
    save_language("vi", file());
    EXPECT_EQ(read_file(file()), R"({"language": "vi"})");
    EXPECT_EQ(get_text("start_server"), "KHỞI ĐỘNG");
    EXPECT_EQ(get_text("too_many_requests"), "Quá nhiều yêu cầu. Vui lòng đợi {seconds} giây.");
    set_current_language("en");
    load_language(file());
    EXPECT_EQ(current_language(), "vi");
}

TEST_F(LocalisationFixture, SaveEscapesNonAsciiCodes)
{
    save_language("ü", file());
    EXPECT_EQ(read_file(file()), R"({"language": "\u00fc"})");
}

TEST_F(LocalisationFixture, SaveIntoMissingFolderKeepsTheLanguageInMemory)
{
    save_language("zh", dir_ / "missing" / "zorq_language.json");
    EXPECT_EQ(current_language(), "zh");
}

TEST_F(LocalisationFixture, ReadersNeverSeeAHalfWrittenCode)
{
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const auto code = current_language();
            ASSERT_TRUE(code == "en" || code == "vi-long-code-for-the-test") << code;
        }
    });
    for (int i = 0; i < 2000; ++i)
        set_current_language(i % 2 ? "en" : "vi-long-code-for-the-test");
    stop = true;
    reader.join();
}

} // namespace
