#include <atomic>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "base/localisation.hpp"
#include "support/start_gate.hpp"
#include "support/temp_dir.hpp"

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
    EXPECT_FALSE(save_language("vi", file()));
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

TEST_F(LocalisationFixture, SaveIntoMissingFolderSaysWhyAndKeepsTheLanguageInMemory)
{
    const auto error = save_language("zh", dir_ / "missing" / "zorq_language.json");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("zorq_language.json"), std::string::npos) << *error;
    EXPECT_EQ(current_language(), "zh");
}

// The reader reads without pause; the writer changes the code and waits until the reader
// has seen it, so writes land among reads rather than in turns of their own (and no change
// is undone before it was seen, which starved the reader under Wine). The
// long code lives on the heap and takes a while to copy, so an unguarded read can catch it
// half replaced or freed.
TEST_F(LocalisationFixture, ReadersNeverSeeAHalfWrittenCode)
{
    const std::string long_code = "vi-" + std::string(1000, 'x');
    constexpr int CHANGES = 300;
    StartGate start(2);
    std::atomic<int> changes_seen{0};
    std::atomic<bool> reader_done{false};
    std::thread reader([&] {
        start.arrive_and_wait();
        std::string last = "en";
        while (changes_seen < CHANGES) {
            const auto code = current_language();
            if (code != "en" && code != long_code) {
                ADD_FAILURE() << "read a code that was never written: " << code.substr(0, 40);
                break;
            }
            if (code != last) {
                last = code;
                ++changes_seen;
            }
            // Winpthreads' mutex is not fair: a reader that takes it back at once can keep
            // the writer out for minutes under Wine.
            std::this_thread::yield();
        }
        reader_done = true;
    });
    start.arrive_and_wait();
    for (int i = 0; !reader_done; ++i) {
        const int seen = changes_seen;
        set_current_language(i % 2 ? "en" : long_code);
        // Leave the lock alone until the reader has seen this change.
        while (changes_seen == seen && !reader_done)
            std::this_thread::yield();
    }
    reader.join();
}

} // namespace
