#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "support/temp_dir.hpp"
#include "support/ui_wait.hpp"
#include "telegram/stand_in.hpp"
#include "telegram/telegram_tab.hpp"

namespace {

using nlohmann::json;

class TelegramTabTest : public testing::Test
{
protected:
    TelegramTab&
    open(const std::string& saved = R"({"msg_template": "{SYMBOL} now", "forward_enabled": true})")
    {
        stand_in.reset(
            {{"account", test_account()},
             {"chats",
              json::array({
                  {{"kind", "channel"},
                   {"raw_id", 1},
                   {"title", "🚀 Main Signals"},
                   {"members", 1234}},
                  {{"kind", "private"}, {"raw_id", 2}, {"title", "Bob"}},
                  {{"kind", "supergroup"}, {"raw_id", 3}, {"title", "VIP"}},
                  {{"kind", "basic"}, {"raw_id", 4}, {"title", "main family"}, {"members", 7}},
              })}});
        write_file(dir / "zorq_telegram.json", saved);
        fixture.start();
        auto& service = *fixture.service;
        tab = std::make_unique<TelegramTab>(
            service.directory(), service.forwarder(), service.inputs(),
            TelegramTabStart{service.config().forward_enabled(),
                             QString::fromStdString(service.config().msg_template())},
            [&service] { return service._save_tg_config(); });
        return *tab;
    }
    void load()
    {
        EXPECT_EQ(log_in(fixture.service->session()).outcome, LoginOutcome::LoggedIn);
        tab->tg_btn_load->click();
        ASSERT_TRUE(eventually([&] { return tab->tg_tree->topLevelItemCount() == 3; },
                               GENEROUS_WAIT, deliver_events));
    }
    QStringList column(int c) const
    {
        QStringList out;
        for (int i = 0; i < tab->tg_tree->topLevelItemCount(); ++i)
            out << tab->tg_tree->topLevelItem(i)->text(c);
        return out;
    }

    StandIn stand_in;
    TempDir dir;
    TelegramFixture fixture{dir.path()};
    // Declared last so that it is destroyed first: its save callback refers to the service inside
    // the fixture.
    std::unique_ptr<TelegramTab> tab;
};

TEST_F(TelegramTabTest, StartsFromTheSettingsAndCountsNothing)
{
    auto& t = open();
    EXPECT_EQ(t.tg_group_count->text(), "0 | 0 ✓");
    EXPECT_EQ(t.tg_msg_text->toPlainText(), "{SYMBOL} now");
    EXPECT_TRUE(t.tg_forward_alerts->isChecked());
    EXPECT_EQ(t.tg_find->text(), "Find...");
    EXPECT_TRUE(fixture.service->inputs().forwarding().enabled);
}

TEST_F(TelegramTabTest, ListsGroupsFiltersAndTogglesRows)
{
    auto& t = open();
    load();
    // The leading emoji of "🚀 Main Signals" is dropped, and a missing member count shows as "-"
    // while 1234 is shortened to "1.2K".
    EXPECT_EQ(column(1), (QStringList{"Main Signals", "VIP", "main family"}));
    EXPECT_EQ(column(2), (QStringList{"1.2K", "-", "7"}));
    EXPECT_EQ(column(3), (QStringList{"📢 Channel", "👥 Super", "💬 Group"}));
    EXPECT_EQ(t.tg_tree->topLevelItem(1)->background(0).color(), QColor("#dcedc8"));
    EXPECT_EQ(t.tg_group_count->text(), "3 | 0 ✓");

    t.tg_find->setText("MAIN");
    EXPECT_EQ(column(1), (QStringList{"Main Signals", "main family"}));
    // Clicking a row of the filtered list flips it and shows all rows again.
    const auto rect = t.tg_tree->visualItemRect(t.tg_tree->topLevelItem(1));
    QTest::mouseRelease(t.tg_tree->viewport(), Qt::LeftButton, {}, rect.center());
    // Row 1 of the filtered list is "main family", which is row 2 of the full list, so the tick
    // must show up there.
    EXPECT_EQ(column(0), (QStringList{"⬜", "⬜", "✅"}));
    EXPECT_EQ(t.tg_group_count->text(), "3 | 1 ✓");
    // A basic group is stored under its negated id: raw_id 4 becomes -4.
    EXPECT_EQ(fixture.service->config().selected(), (std::vector<std::int64_t>{-4}));

    t.tg_btn_all->click();
    EXPECT_EQ(t.tg_group_count->text(), "3 | 3 ✓");
    t.tg_btn_none->click();
    EXPECT_EQ(t.tg_group_count->text(), "3 | 0 ✓");
}

TEST_F(TelegramTabTest, TagLabelsInsertTheirTextAtTheCursor)
{
    auto& t = open();
    auto cursor = t.tg_msg_text->textCursor();
    cursor.setPosition(0);
    // textCursor() returned a copy, so the move to position 0 counts only once it is set back.
    t.tg_msg_text->setTextCursor(cursor);
    auto* label = t.findChild<QLabel*>("tg_tag_{TYPE}");
    ASSERT_NE(label, nullptr);
    QTest::mouseRelease(label, Qt::LeftButton);
    EXPECT_EQ(t.tg_msg_text->toPlainText(), "{TYPE}{SYMBOL} now");
    EXPECT_EQ(fixture.service->inputs().forwarding().message_template, "{TYPE}{SYMBOL} now");
}

TEST_F(TelegramTabTest, TheSwitchSavesSwitchAndTemplate)
{
    auto& t = open(R"({"keep": 1})");
    // The surrounding blanks are there to be trimmed: the file must hold "{ACTION} {LOT}".
    t.tg_msg_text->setPlainText("  {ACTION} {LOT}  ");
    t.tg_forward_alerts->setChecked(true);
    // A second configuration object reads the file again, which proves the values reached the disk
    // and that the unrelated "keep" entry survived the save.
    TelegramConfig saved(dir / "zorq_telegram.json");
    saved._load_tg_config();
    EXPECT_TRUE(saved.forward_enabled());
    EXPECT_EQ(saved.msg_template(), "{ACTION} {LOT}");
    EXPECT_TRUE(saved.map().contains("keep"));
}

TEST_F(TelegramTabTest, AFailedSaveIsShownUntilASaveSucceeds)
{
    auto& t = open();
    const auto file = dir / "zorq_telegram.json";
    auto* said = t.findChild<QLabel*>("tg_save_problem");
    ASSERT_NE(said, nullptr);
    EXPECT_TRUE(said->isHidden());
    // A folder where the file was: the rename over it is refused.
    std::filesystem::remove(file);
    write_file(file / "in the way", "");
    t.tg_forward_alerts->setChecked(false);
    EXPECT_FALSE(said->isHidden());
    EXPECT_TRUE(said->text().startsWith("⚠️ Telegram settings not saved: "))
        << said->text().toStdString();
    EXPECT_TRUE(said->text().contains("zorq_telegram.json"));
    EXPECT_TRUE(fixture.log.contains("[ERROR] ❌ Telegram settings not saved: "))
        << fixture.log.text();

    std::filesystem::remove_all(file);
    t.tg_forward_alerts->setChecked(true);
    EXPECT_TRUE(said->isHidden());
    TelegramConfig saved(file);
    saved._load_tg_config();
    EXPECT_TRUE(saved.forward_enabled());
}

TEST(TelegramUnavailable, NoticeSaysSo)
{
    std::unique_ptr<QWidget> notice(create_telegram_unavailable_notice());
    auto* label = qobject_cast<QLabel*>(notice.get());
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().startsWith("⚠️ Telegram client library not available"));
}

} // namespace
