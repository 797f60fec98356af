#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "scanner/scan_tab.hpp"
#include "signal/signal_file_writer.hpp"
#include "support/null_sinks.hpp"
#include "support/recording_boxes.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_wait.hpp"
#include "telegram/stand_in.hpp"

namespace {

using nlohmann::json;

class ScanTabTest : public testing::Test
{
protected:
    ScanTab& open(const std::string& saved = {})
    {
        stand_in.reset(
            {{"account", test_account()},
             {"chats", json::array({{{"kind", "channel"}, {"raw_id", 1}, {"title", "Gold"}},
                                    {{"kind", "basic"}, {"raw_id", 4}, {"title", "Family"}}})}});
        if (!saved.empty())
            write_file(dir / "zorq_tg_scan.json", saved);
        fixture.start();
        scan = std::make_unique<ScanService>(*fixture.service, sink, fixture.console,
                                             dir / "zorq_tg_scan.json");
        tab = std::make_unique<ScanTab>(
            *scan, boxes, [this](const StatusLine& line) { statuses.push_back(line); });
        return *tab;
    }
    std::vector<QLineEdit*> fields() const
    {
        std::vector<QLineEdit*> out;
        for (const auto& e : tab->_scan_rule_entries())
            out.insert(out.end(), e.fields.begin(), e.fields.end());
        return out;
    }
    void type_into(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        QFocusEvent in(QEvent::FocusIn);
        QCoreApplication::sendEvent(field, &in);
        field->setText(text);
        QFocusEvent out(QEvent::FocusOut);
        QCoreApplication::sendEvent(field, &out);
    }
    void click_delete(std::size_t row)
    {
        auto it = tab->_scan_rule_entries().begin();
        std::advance(it, row);
        auto* cross = it->row->findChild<QLabel*>("scan_rule_delete");
        QTest::mouseRelease(cross, Qt::LeftButton);
    }
    std::optional<ScanConfig> saved() { return load_tg_scan_config(dir / "zorq_tg_scan.json"); }

    StandIn stand_in;
    TempDir dir;
    TelegramFixture fixture{dir.path()};
    NullSink sink;
    RecordingBoxes boxes;
    std::vector<StatusLine> statuses;
    std::unique_ptr<ScanService> scan;
    std::unique_ptr<ScanTab> tab;
};

TEST_F(ScanTabTest, WithoutSavedRulesOneEmptyRowAppliesNoRule)
{
    auto& t = open();
    ASSERT_EQ(t._scan_rule_entries().size(), 1u);
    std::vector<QString> shown;
    for (auto* f : fields())
        shown.push_back(f->text());
    EXPECT_EQ(shown, (std::vector<QString>{"Item", "Search keyword", "Replace item"}));
    EXPECT_EQ(t._scan_listen_label->text(), "● Stopped");
    EXPECT_EQ(t._tg_scan_group_count->text(), "0 | 0 ✓");

    // Focus in and out of a blank field shows its placeholder again.
    type_into(fields()[0], "  ");
    EXPECT_EQ(fields()[0]->text(), "Item");
    t.btn_apply->click();
    ASSERT_TRUE(saved());
    EXPECT_TRUE(saved()->rules.empty());
}

TEST_F(ScanTabTest, UnreadableSettingsAreSaidAndEveryChatNeedsTheSwitch)
{
    auto& t = open(R"({"selected": [1],})");
    EXPECT_FALSE(t._scan_problem_label->isHidden());
    EXPECT_TRUE(t._scan_problem_label->text().contains("zorq_tg_scan.json: not valid JSON"))
        << t._scan_problem_label->text().toStdString();
    EXPECT_FALSE(t._scan_all_chats_box->isChecked());

    // The file is kept aside and replaced, but nothing chosen scans nothing.
    t.btn_apply->click();
    EXPECT_TRUE(t._scan_problem_label->text().contains("no chat is chosen"))
        << t._scan_problem_label->text().toStdString();
    ASSERT_TRUE(saved());

    t._scan_all_chats_box->click();
    EXPECT_TRUE(scan->scan_all_chats());
    t.btn_apply->click();
    EXPECT_TRUE(t._scan_problem_label->isHidden());
}

TEST_F(ScanTabTest, AnApplyThatCannotSaveSaysSoUntilAnApplySaves)
{
    auto& t = open();
    t._scan_all_chats_box->click(); // listening needs no choice then
    // A folder where the file goes: the rename over it is refused.
    const auto file = dir / "zorq_tg_scan.json";
    write_file(file / "in the way", "");
    t.btn_apply->click();
    const auto said = t._scan_problem_label->text();
    EXPECT_FALSE(t._scan_problem_label->isHidden());
    EXPECT_TRUE(said.startsWith("⚠️ Scan settings not saved: ")) << said.toStdString();
    EXPECT_TRUE(said.contains("zorq_tg_scan.json"));
    EXPECT_TRUE(fixture.log.contains("[ERROR] ❌ Scan settings not saved: ")) << fixture.log.text();

    std::filesystem::remove_all(file);
    t.btn_apply->click();
    EXPECT_TRUE(t._scan_problem_label->isHidden());
    EXPECT_TRUE(saved());
}

TEST_F(ScanTabTest, SavedRuleEmptiedByTheUserStaysEmptyAndGivesNoRule)
{
    auto& t = open(R"({"rules": [{"item": "gold", "search": "gold", "replace": "XAUUSD"}],
                      "selected": [4]})");
    EXPECT_EQ(fields()[0]->text(), "gold");
    type_into(fields()[0], "");
    type_into(fields()[1], " ");
    EXPECT_EQ(fields()[0]->text(), ""); // no placeholder for a field that had text
    t.btn_apply->click();
    EXPECT_TRUE(saved()->rules.empty());
    EXPECT_EQ(saved()->selected, std::set<std::int64_t>{4});
}

TEST_F(ScanTabTest, DeletingRowsRemovesExactlyThoseRows)
{
    auto& t = open(R"({"rules": [{"item": "a", "search": "a", "replace": "1"},
                                 {"item": "b", "search": "b", "replace": "2"},
                                 {"item": "c", "search": "c", "replace": "3"}]})");
    click_delete(0);
    click_delete(0);
    ASSERT_EQ(t._scan_rule_entries().size(), 1u);
    EXPECT_EQ(fields()[0]->text(), "c");
    t.btn_add_rule->click();
    type_into(fields()[4], "dầu");
    t.btn_apply->click();
    EXPECT_EQ(saved()->rules, (std::vector<ScanRule>{{"c", "c", "3"}, {"", "dầu", ""}}));
}

TEST_F(ScanTabTest, ManyRowsScrollInsideAFixedArea)
{
    auto& t = open();
    t.resize(800, 600);
    t.show();
    for (int i = 0; i < 12; ++i)
        t.btn_add_rule->click();
    EXPECT_TRUE(eventually([&] { return t._scan_rules_area->verticalScrollBar()->maximum() > 0; },
                           GENEROUS_WAIT, deliver_events));
    EXPECT_EQ(t._scan_rules_area->height(), 90);
}

TEST_F(ScanTabTest, CancelKeepsTypedRowsAndRedrawsSavedMarks)
{
    auto& t = open(R"({"selected": [4]})");
    ASSERT_EQ(log_in(fixture.service->session()).outcome, LoginOutcome::LoggedIn);
    t.btn_load->click();
    ASSERT_TRUE(eventually([&] { return t._tg_scan_tree->topLevelItemCount() == 2; }, GENEROUS_WAIT,
                           deliver_events));
    EXPECT_EQ(t._tg_scan_group_count->text(), "2 | 1 ✓");

    const auto rect = t._tg_scan_tree->visualItemRect(t._tg_scan_tree->topLevelItem(0));
    QTest::mouseRelease(t._tg_scan_tree->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(t._tg_scan_tree->topLevelItem(0)->text(0), "✅");
    EXPECT_EQ(t._tg_scan_group_count->text(), "2 | 2 ✓");
    type_into(fields()[1], "vàng");

    t.btn_cancel->click();
    EXPECT_EQ(fields()[1]->text(), "vàng");
    EXPECT_EQ(t._tg_scan_tree->topLevelItem(0)->text(0), "⬜");
    EXPECT_EQ(t._tg_scan_tree->topLevelItem(1)->text(0), "✅");
    EXPECT_EQ(t._tg_scan_group_count->text(), "2 | 1 ✓");

    t.btn_apply->click(); // the rows as they stand on screen
    EXPECT_EQ(saved()->rules, (std::vector<ScanRule>{{"", "vàng", ""}}));
    ASSERT_TRUE(eventually([&] { return t._scan_listen_label->text() == "● Listening"; },
                           GENEROUS_WAIT, deliver_events));
}

TEST_F(ScanTabTest, StatusLineFollowsTheLoginEveryThreeSeconds)
{
    auto& t = open();
    EXPECT_FALSE(t.status_timer->isActive());
    ASSERT_TRUE(eventually([&] { return !statuses.empty(); }, GENEROUS_WAIT, deliver_events));
    EXPECT_EQ(statuses.back(), (StatusLine{"⚪ Not connected", "#999"}));
    EXPECT_EQ(t.status_timer->interval(), 3000);
    EXPECT_TRUE(t.status_timer->isActive());
    ASSERT_EQ(log_in(fixture.service->session()).outcome, LoginOutcome::LoggedIn);
    t._tg_scan_update_status();
    EXPECT_EQ(statuses.back(), (StatusLine{"🟢 Connected", "#4CAF50"}));
}

TEST_F(ScanTabTest, GuideShowsTheVietnameseText)
{
    auto& t = open();
    t.btn_guide->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    const auto& guide = boxes.shown[0];
    EXPECT_EQ(guide.kind, "information");
    EXPECT_EQ(guide.title, "Hướng dẫn Rules");
    EXPECT_TRUE(guide.text.startsWith("Cách dùng Rules:\n\n"));
    EXPECT_TRUE(guide.text.endsWith("  VD: 12345 BUY GOLD 100 200"));
}

} // namespace
