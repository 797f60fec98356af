#include <sstream>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "base/console_log.hpp"
#include "base/url_token.hpp"
#include "relay/multi_account_tab.hpp"
#include "support/probe_listener.hpp"
#include "support/recording_boxes.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_wait.hpp"
#include "ui/widget_kit.hpp"
#include "webhook/http_server.hpp"

namespace {

using namespace std::chrono_literals;

void focus(QWidget* w, bool in)
{
    QFocusEvent e(in ? QEvent::FocusIn : QEvent::FocusOut);
    QCoreApplication::sendEvent(w, &e);
}

void hover(QWidget* w, bool enter)
{
    QEvent e(enter ? QEvent::Enter : QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

// Answers every ping like a running slave.
struct PingSlave
{
    PingSlave()
        : server([](const HttpRequest&) {
            return HttpResponse{200, "application/json", R"({"status":"ok"})"};
        })
    {
        std::string error;
        server.start("127.0.0.1", 0, &error);
    }
    std::string url() const
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + "/webhook";
    }
    HttpServer server;
};

std::string url_without_listener() { return "127.0.0.1:" + std::to_string(closed_port()); }

class MultiAccountTabTest : public testing::Test
{
protected:
    MultiAccountTabTest()
    {
        SlaveRelaySettings settings;
        settings.config_file = dir / MULTI_ACCOUNT_FILE;
        settings.check_all_step = 50ms;
        relay = std::make_unique<SlaveRelay>(settings, console);
    }
    ~MultiAccountTabTest() override
    {
        tab.reset();
        relay->wait_idle(20s);
    }

    MultiAccountTab& open_tab()
    {
        relay->_load_multi_account_config();
        tab = std::make_unique<MultiAccountTab>(*relay, QPixmap(), boxes);
        return *tab;
    }

    void save_slaves(const std::string& slaves_json)
    {
        write_file(dir / MULTI_ACCOUNT_FILE, R"({"slaves": )" + slaves_json + "}");
    }

    nlohmann::json saved() { return nlohmann::json::parse(read_file(dir / MULTI_ACCOUNT_FILE)); }

    void type_url(std::size_t row, const QString& url)
    {
        focus(tab->slave_entries[row], true);
        tab->slave_entries[row]->setText(url);
        focus(tab->slave_entries[row], false);
    }

    TempDir dir;
    std::ostringstream out;
    ConsoleLog console{out};
    std::unique_ptr<SlaveRelay> relay;
    RecordingBoxes boxes;
    std::unique_ptr<MultiAccountTab> tab;

    QStringList dialogs() const
    {
        QStringList shown;
        for (const auto& box : boxes.shown)
            shown.push_back(box.kind + " " + box.title + ": " + box.text);
        return shown;
    }
};

TEST_F(MultiAccountTabTest, WithoutFileShowsOnePlaceholderRow)
{
    auto& t = open_tab();
    ASSERT_EQ(t.slave_rows.size(), 1u);
    EXPECT_EQ(t.findChild<QLabel*>("slave_number_0")->text(), "1.");
    EXPECT_EQ(t.slave_entries[0]->text(), MultiAccountTab::PLACEHOLDER);
    EXPECT_TRUE(t.slave_entries[0]->styleSheet().contains("color: #bbb"));
    EXPECT_EQ(t.slave_buttons[0]->text(), "✔");
    EXPECT_EQ(t.slave_count_label->text(), "0 Connected");
    EXPECT_EQ(relay->row_url(0), "");
}

TEST_F(MultiAccountTabTest, SavedSlavesBecomeRowsAndCountKeepsFirstForm)
{
    save_slaves(R"([{"url": "a:1", "status": "connected"}, {"url": "b:2", "status": "unknown"},
                    {"url": "c:3", "status": "disconnected"}])");
    auto& t = open_tab();
    ASSERT_EQ(t.slave_rows.size(), 3u);
    const char* urls[] = {"a:1", "b:2", "c:3"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.findChild<QLabel*>(QString("slave_number_%1").arg(i))->text(),
                  QString("%1.").arg(i + 1));
        EXPECT_EQ(t.slave_entries[i]->text(), urls[i]);
        EXPECT_TRUE(t.slave_entries[i]->styleSheet().contains("color: #333"));
        EXPECT_EQ(relay->row_url(i), urls[i]);
    }
    EXPECT_EQ(t.slave_count_label->text(), "0 Connected");
}

TEST_F(MultiAccountTabTest, PlaceholderLeavesOnFocusAndComesBackWhenLeftEmpty)
{
    save_slaves(R"([{"url": "a:1", "status": "connected"}])");
    auto& t = open_tab();
    t._on_add_slave_btn();
    auto* entry = t.slave_entries[1];
    focus(entry, true);
    EXPECT_EQ(entry->text(), "");
    EXPECT_TRUE(entry->styleSheet().contains("color: #333"));
    EXPECT_FALSE(t.row_shows_placeholder(1));
    entry->setText("   ");
    focus(entry, false);
    EXPECT_EQ(entry->text(), MultiAccountTab::PLACEHOLDER);
    EXPECT_TRUE(t.row_shows_placeholder(1));
    EXPECT_EQ(saved(),
              nlohmann::json::parse(R"({"slaves": [{"url": "a:1", "status": "connected"}]})"));
}

TEST_F(MultiAccountTabTest, TypedUrlIsSavedAsUnknownWhenFocusLeaves)
{
    auto& t = open_tab();
    type_url(0, "  http://10.0.0.5:8080/webhook ");
    EXPECT_EQ(relay->row_url(0), "http://10.0.0.5:8080/webhook");
    EXPECT_EQ(saved(), nlohmann::json::parse(R"({"slaves": [
        {"url": "http://10.0.0.5:8080/webhook", "status": "unknown"}]})"));
    // Typing the placeholder text itself counts as no URL.
    type_url(0, MultiAccountTab::PLACEHOLDER);
    EXPECT_TRUE(t.row_shows_placeholder(0));
    EXPECT_EQ(relay->row_url(0), "");
}

TEST_F(MultiAccountTabTest, AFailedSaveIsShownUntilASaveSucceeds)
{
    auto& t = open_tab();
    auto* said = t.findChild<QLabel*>("multi_problem");
    ASSERT_NE(said, nullptr);
    EXPECT_TRUE(said->isHidden());
    // A folder where the file goes: the rename over it is refused.
    const auto file = dir / MULTI_ACCOUNT_FILE;
    write_file(file / "in the way", "");
    type_url(0, "a:1");
    EXPECT_FALSE(said->isHidden());
    EXPECT_TRUE(said->text().startsWith("⚠️ Slave list not saved: "))
        << said->text().toStdString();
    EXPECT_TRUE(said->text().contains(MULTI_ACCOUNT_FILE));
    EXPECT_NE(out.str().find("[ERROR] Error saving multi account config: "), std::string::npos);

    std::filesystem::remove_all(file);
    type_url(0, "b:2");
    EXPECT_TRUE(said->isHidden());
    EXPECT_EQ(saved(),
              nlohmann::json::parse(R"({"slaves": [{"url": "b:2", "status": "unknown"}]})"));
}

TEST_F(MultiAccountTabTest, AddStopsAtTwentyRowsWithAWarning)
{
    auto& t = open_tab();
    for (int i = 0; i < 19; ++i)
        t._add_slave_btn->click();
    ASSERT_EQ(t.slave_rows.size(), 20u);
    EXPECT_EQ(t.findChild<QLabel*>("slave_number_19")->text(), "20.");
    EXPECT_TRUE(dialogs().isEmpty());
    t._add_slave_btn->click();
    EXPECT_EQ(t.slave_rows.size(), 20u);
    EXPECT_EQ(relay->row_count(), 20u);
    EXPECT_EQ(dialogs(), QStringList{"warning Limit Reached: Maximum 20 Webhook URLs allowed."});
}

TEST_F(MultiAccountTabTest, OversizedSavedListLoadsWholeAndAddRefuses)
{
    nlohmann::json slaves = nlohmann::json::array();
    for (int i = 0; i < 25; ++i)
        slaves.push_back({{"url", "h" + std::to_string(i) + ":1"}, {"status", "unknown"}});
    save_slaves(slaves.dump());
    auto& t = open_tab();
    EXPECT_EQ(t.slave_rows.size(), 25u);
    t._on_add_slave_btn();
    EXPECT_EQ(t.slave_rows.size(), 25u);
    EXPECT_EQ(dialogs().size(), 1);
}

TEST_F(MultiAccountTabTest, ClearAllEmptiesRowsResetsButtonsAndSaves)
{
    save_slaves(R"([{"url": "a:1", "status": "connected"}, {"url": "b:2", "status": "unknown"}])");
    auto& t = open_tab();
    t.findChild<QPushButton*>("clear_all_btn")->click();
    ASSERT_EQ(t.slave_rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(t.slave_entries[i]->text(), "");
        EXPECT_EQ(t.slave_buttons[i]->text(), "Check");
        EXPECT_EQ(button_background(t.slave_buttons[i]), "#607D8B");
        EXPECT_TRUE(t.slave_buttons[i]->isEnabled());
    }
    EXPECT_TRUE(relay->records().empty());
    EXPECT_EQ(saved(), nlohmann::json::parse(R"({"slaves": []})"));
    EXPECT_EQ(t.slave_count_label->text(), "0/0 Connected");
}

TEST_F(MultiAccountTabTest, CheckShowsCheckingThenOutcomeThenCheck)
{
    PingSlave slave;
    save_slaves(R"([{"url": "a:1", "status": "unknown"}, {"url": ")" + slave.url() +
                R"(", "status": "unknown"}, {"url": "c:3", "status": "unknown"}])");
    auto& t = open_tab();
    t.set_outcome_display_ms(100);
    auto* button = t.slave_buttons[1];
    button->click();
    EXPECT_EQ(button->text(), "Checking...");
    EXPECT_EQ(button_background(button), "#FFC107");
    EXPECT_FALSE(button->isEnabled());

    ASSERT_TRUE(
        eventually([&] { return button->text() == "✓ Connected"; }, GENEROUS_WAIT, deliver_events));
    EXPECT_EQ(button_background(button), "#4CAF50");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(t.slave_count_label->text(), "1/3 Connected");
    EXPECT_EQ(saved()["slaves"][1]["status"], "connected");

    ASSERT_TRUE(
        eventually([&] { return button->text() == "Check"; }, GENEROUS_WAIT, deliver_events));
    EXPECT_EQ(button_background(button), "#607D8B");
}

TEST_F(MultiAccountTabTest, OfflineSlaveMarksItsRecordDisconnected)
{
    save_slaves(R"([{"url": ")" + url_without_listener() + R"(", "status": "connected"}])");
    auto& t = open_tab();
    t.slave_buttons[0]->click();
    ASSERT_TRUE(eventually([&] { return t.slave_buttons[0]->text() == "✗ Offline"; }, GENEROUS_WAIT,
                           deliver_events));
    EXPECT_EQ(button_background(t.slave_buttons[0]), "#9E9E9E");
    EXPECT_EQ(relay->records()[0].status, STATUS_DISCONNECTED);
    EXPECT_EQ(t.slave_count_label->text(), "0/1 Connected");
}

TEST_F(MultiAccountTabTest, EmptyRowIsNotChecked)
{
    auto& t = open_tab();
    t.slave_buttons[0]->click();
    EXPECT_EQ(t.slave_buttons[0]->text(), "✔");
    EXPECT_TRUE(relay->wait_idle(0ms));
}

TEST_F(MultiAccountTabTest, CheckAllChecksEveryFilledRow)
{
    PingSlave slave;
    auto& t = open_tab();
    t._add_slave_row();
    t._add_slave_row();
    type_url(0, QString::fromStdString(slave.url()));
    type_url(2, QString::fromStdString(slave.url()));
    t.findChild<QPushButton*>("check_all_btn")->click();
    ASSERT_TRUE(eventually([&] { return t.slave_count_label->text() == "2/2 Connected"; },
                           GENEROUS_WAIT, deliver_events));
    EXPECT_EQ(t.slave_buttons[1]->text(), "✔");
}

TEST_F(MultiAccountTabTest, LeavingAButtonRestoresItsColourButKeepsTheOutcome)
{
    save_slaves(R"([{"url": "a:1", "status": "unknown"}])");
    auto& t = open_tab();
    auto* button = t.slave_buttons[0];
    t._update_slave_status(0, CheckOutcome::Error);
    EXPECT_EQ(button->text(), "✗ Error");
    EXPECT_EQ(button_background(button), "#f44336");
    hover(button, true);
    EXPECT_EQ(button_background(button), "#455A64");
    hover(button, false);
    EXPECT_EQ(button_background(button), "#607D8B");
    EXPECT_EQ(button->text(), "✗ Error");
}

TEST_F(MultiAccountTabTest, EmptiedRowKeepsItsConnectedRecord)
{
    save_slaves(R"([{"url": "a:1", "status": "connected"}])");
    auto& t = open_tab();
    t._update_slave_status(0, CheckOutcome::Connected);
    type_url(0, "");
    t._update_slave_count();
    EXPECT_EQ(t.slave_count_label->text(), "1/0 Connected");
}

} // namespace

namespace {

// A click on Check, then a key: the key must not land in any slave's address.
TEST_F(MultiAccountTabTest, AKeyTypedAfterCheckChangesNoSlave)
{
    const auto offline = url_without_listener();
    save_slaves(R"([{"url": ")" + offline +
                R"(", "status": "unknown"}, {"url": "http://b:2", "status": "unknown"}])");
    auto& t = open_tab();
    t.show();
    t.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&t));
    const auto before = saved();
    t.slave_buttons[0]->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(t.slave_buttons[0]->hasFocus());
    t.slave_buttons[0]->click();
    ASSERT_FALSE(t.slave_buttons[0]->isEnabled());
    for (auto* entry : t.slave_entries)
        EXPECT_FALSE(entry->hasFocus()) << entry->objectName().toStdString();
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &t;
    QTest::keyClick(target, Qt::Key_Z);
    t.setFocus();
    t.clearFocus();
    EXPECT_EQ(t.slave_entries[0]->text().toStdString(), offline);
    EXPECT_EQ(t.slave_entries[1]->text(), "http://b:2");
    EXPECT_EQ(relay->row_url(1), "http://b:2");
    EXPECT_EQ(saved()["slaves"].size(), before["slaves"].size());
    for (std::size_t i = 0; i < before["slaves"].size(); ++i)
        EXPECT_EQ(saved()["slaves"][i]["url"], before["slaves"][i]["url"]);
}

TEST_F(MultiAccountTabTest, RowsKeepTheirLastCheckAndRelayAndRemoveEmptiesOneRow)
{
    PingSlave slave;
    save_slaves(R"([{"url": "http://a:1", "status": "unknown"}, {"url": ")" + slave.url() +
                R"(", "status": "unknown"}])");
    auto& t = open_tab();
    t.set_outcome_display_ms(50);
    EXPECT_TRUE(t.slave_details[1]->isHidden());
    t.slave_buttons[1]->click();
    ASSERT_TRUE(eventually([&] { return t.slave_buttons[1]->text() == "✓ Connected"; },
                           GENEROUS_WAIT, deliver_events));
    ASSERT_TRUE(eventually([&] { return t.slave_buttons[1]->text() == "Check"; }, GENEROUS_WAIT,
                           deliver_events));
    // The button is back to "Check"; the row still says how the check went, and when.
    EXPECT_FALSE(t.slave_details[1]->isHidden());
    EXPECT_TRUE(t.slave_details[1]->text().startsWith("Check: ✓ Connected "));

    t.relay_outcome(hide_url_token(relay_address(slave.url())), false, "returned 500");
    t.relay_outcome("http://elsewhere/webhook", true, "forwarded");
    QCoreApplication::processEvents();
    EXPECT_TRUE(t.slave_details[1]->text().contains("Last alert: ✗ returned 500 "));
    EXPECT_TRUE(t.slave_details[0]->isHidden());

    t.slave_remove_buttons[0]->click();
    EXPECT_TRUE(t.row_shows_placeholder(0));
    EXPECT_EQ(relay->row_url(0), "");
    ASSERT_EQ(saved()["slaves"].size(), 1u);
    EXPECT_EQ(saved()["slaves"][0]["url"], slave.url());
    EXPECT_EQ(t.slave_entries[1]->text().toStdString(), slave.url());
    EXPECT_EQ(t.slave_rows.size(), 2u);
}

} // namespace
