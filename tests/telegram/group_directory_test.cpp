#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "telegram/stand_in.hpp"

namespace {

using nlohmann::json;
using Ids = std::vector<std::int64_t>;

struct NameCase
{
    const char* name;
    const char* raw;
    const char* shown;
};

class CleanName : public testing::TestWithParam<NameCase>
{
};

TEST_P(CleanName, KeepsWhatTheListCanShow)
{
    EXPECT_EQ(_tg_clean_name(GetParam().raw), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CleanName,
    testing::Values(NameCase{"Plain", "Main Signals", "Main Signals"},
                    NameCase{"EmojiAboveFE00Dropped", "🚀 Gold  VIP 🔥", "Gold VIP"},
                    NameCase{"SymbolsBelowFE00Stay", "✅ Done ⬜", "✅ Done ⬜"},
                    NameCase{"OnlyEmojiKeepsRaw", "🚀🔥", "🚀🔥"},
                    NameCase{"CombiningAccentsDropped", "Cafe\xCC\x81 Vie\xCC\x82t", "Cafe Viet"},
                    NameCase{"PrecomposedStay", "Café Việt 中文", "Café Việt 中文"},
                    NameCase{"ControlsAndFormatDropped", "A\x01\u200B B", "A B"},
                    NameCase{"RunsOfSpacesMadeSingle", "A     B", "A B"},
                    NameCase{"OtherSpacesKept", "A\u3000\u3000B", "A\u3000\u3000B"},
                    NameCase{"VariationSelectorDropped", "Gold\uFE0F", "Gold"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatMembers, ShortFormsByRange)
{
    const std::pair<long long, const char*> table[] = {
        {-5, "-"},           {0, "-"},           {1, "1"},
        {999, "999"},        {1000, "1.0K"},     {1234, "1.2K"},
        {12345, "12.3K"},    {999949, "999.9K"}, {999950, "1000.0K"},
        {999999, "1000.0K"}, {1000000, "1.0M"},  {2500000, "2.5M"},
    };
    for (const auto& [count, text] : table)
        EXPECT_EQ(_tg_format_members(count), text) << count;
}

TEST(GroupRows, FilterTagsAndMarks)
{
    const std::vector<TelegramGroup> groups = {
        {-1001, "📢 Main Signals", "Channel", 1500},
        {-1002, "VIP chat", "Supergroup", 0},
        {-3, "Family MAIN", "Group", 12},
        {-1004, "Other", "Channel", 2},
    };
    const auto all = group_rows(groups, {-3}, "");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].name, "Main Signals");
    EXPECT_EQ(all[0].members, "1.5K");
    EXPECT_EQ(all[1].members, "-");
    EXPECT_EQ(all[2].sel, "✅");
    EXPECT_EQ(all[0].sel, "⬜");
    EXPECT_EQ((std::vector<std::string>{all[0].type, all[1].type, all[2].type}),
              (std::vector<std::string>{"📢 Channel", "👥 Super", "💬 Group"}));
    EXPECT_EQ(
        (std::vector<std::string>{all[0].tag, all[1].tag, all[2].tag, all[3].tag}),
        (std::vector<std::string>{"channel_even", "supergroup_odd", "group_even", "channel_odd"}));

    // Case-insensitive, on the raw name (the emoji is matched though the list hides it).
    const auto main = group_rows(groups, {}, "main");
    ASSERT_EQ(main.size(), 2u);
    EXPECT_EQ(main[1].peer_id, -3);
    EXPECT_EQ(main[1].tag, "group_odd"); // parity counts the shown rows
    EXPECT_EQ(group_rows(groups, {}, "📢").size(), 1u);
    EXPECT_EQ(group_count_text(4, 1), "4 | 1 ✓");
}

class DirectoryTest : public testing::Test
{
protected:
    void start(json chats, const std::string& saved_file = {})
    {
        stand_in.reset({{"account", test_account()}, {"chats", std::move(chats)}});
        if (!saved_file.empty())
            write_file(dir / "zorq_telegram.json", saved_file);
        fixture.start();
        ASSERT_EQ(log_in(fixture.service->session()).outcome, LoginOutcome::LoggedIn);
    }
    bool load()
    {
        bool ok = false;
        EXPECT_TRUE(run_and_wait([&](auto done) {
            directory().tg_load_groups([&ok, done](bool loaded) {
                ok = loaded;
                done();
            });
            return true;
        })) << fixture.log.text();
        return ok;
    }
    GroupDirectory& directory() { return fixture.service->directory(); }

    StandIn stand_in;
    TempDir dir;
    TelegramFixture fixture{dir.path()};
};

json every_kind()
{
    return json::array({
        {{"kind", "channel"}, {"raw_id", 1234567890}, {"title", "Gold Signals"}, {"members", 2500}},
        {{"kind", "private"}, {"raw_id", 55}, {"title", "Bob"}},
        {{"kind", "supergroup"},
         {"raw_id", 42},
         {"title", "Traders"},
         {"members", 0},
         {"full_members", 321}},
        {{"kind", "bot"}, {"raw_id", 66}, {"title", "SomeBot"}},
        {{"kind", "basic"}, {"raw_id", 4567}, {"members", 9}},
        {{"kind", "secret"}, {"raw_id", 7}, {"title", "Secret"}},
    });
}

TEST_F(DirectoryTest, KeepsGroupsAndChannelsWithTheirIdsInDialogOrder)
{
    start(every_kind());
    ASSERT_TRUE(load());
    const auto snap = directory().snapshot();
    EXPECT_EQ(snap.groups, (std::vector<TelegramGroup>{
                               {-1001234567890, "Gold Signals", "Channel", 2500},
                               {-1000000000042, "Traders", "Supergroup", 321},
                               {-4567, "?", "Group", 9},
                           }));
    EXPECT_EQ(snap.entity_map.at(-4567), -4567);
    EXPECT_TRUE(fixture.log.contains("[INFO] ✈ Telegram: 3 groups loaded"));
}

TEST_F(DirectoryTest, LooksAtTheFirst200DialogsOnly)
{
    json chats = json::array();
    for (int i = 1; i <= 205; ++i)
        chats.push_back({{"kind", i % 2 ? "basic" : "private"},
                         {"raw_id", i},
                         {"title", "c" + std::to_string(i)}});
    start(chats);
    ASSERT_TRUE(load());
    const auto groups = directory().snapshot().groups;
    EXPECT_EQ(groups.size(), 100u);
    EXPECT_EQ(groups.back().peer_id, -199);
}

TEST_F(DirectoryTest, RestoresTheSavedChoiceAmongTheLoadedGroups)
{
    start(every_kind(),
          R"({"selected": [-4567, -1001234567890, -100999], "forward_enabled": true})");
    // Before the first load a save keeps the saved choice instead of emptying it.
    fixture.service->_save_tg_config();
    EXPECT_EQ(fixture.service->config().selected(), (Ids{-4567, -1001234567890, -100999}));

    ASSERT_TRUE(load());
    EXPECT_EQ(directory().snapshot().selected, (std::set<std::int64_t>{-4567, -1001234567890}));
    EXPECT_EQ(directory().targets(),
              (std::vector<ForwardTarget>{{"Gold Signals", -1001234567890}, {"?", -4567}}));
    // The file keeps the chat that left until the next save, which every change makes.
    EXPECT_EQ(fixture.service->config().selected().size(), 3u);
    directory().tg_toggle_selection(-1000000000042);
    TelegramConfig reread(dir / "zorq_telegram.json");
    reread._load_tg_config();
    EXPECT_EQ(reread.selected(), (Ids{-1001234567890, -1000000000042, -4567}));
    directory().tg_deselect_all();
    reread._load_tg_config();
    EXPECT_TRUE(reread.selected().empty());
    directory().tg_select_all();
    EXPECT_EQ(directory().snapshot().selected.size(), 3u);
}

TEST_F(DirectoryTest, AFailedLoadKeepsThePreviousDirectory)
{
    start(every_kind());
    ASSERT_TRUE(load());
    stand_in.set({{"errors", {{"getChats", {{"code", 500}, {"message", "Connection lost"}}}}}});
    EXPECT_FALSE(load());
    EXPECT_TRUE(fixture.log.contains("[ERROR] ❌ TG groups error: Connection lost"));
    EXPECT_EQ(directory().snapshot().groups.size(), 3u);
}

TEST_F(DirectoryTest, LogOutEmptiesTheDirectoryWithoutSaving)
{
    start(every_kind(), R"({"selected": [-4567]})");
    ASSERT_TRUE(load());
    run_op([&](auto done) {
        fixture.service->session().tg_logout_account(done);
        return true;
    });
    const auto snap = directory().snapshot();
    EXPECT_TRUE(snap.groups.empty());
    EXPECT_TRUE(snap.selected.empty());
    EXPECT_FALSE(snap.loaded);
    EXPECT_EQ(fixture.service->config().selected(), (Ids{-4567}));
    // Not logged in: loading does nothing.
    const auto before = stand_in.request_types().size();
    directory().tg_load_groups();
    EXPECT_EQ(stand_in.request_types().size(), before);
}

} // namespace
