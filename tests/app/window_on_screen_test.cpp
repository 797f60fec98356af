// The whole window on a real X server (xvfb-run, a 1366 x 768 screen), fed as a trader's
// is: alerts posted to the webhook, answered by the stand-in Expert Advisor. What counts is
// what the cells show in the fonts and metrics of that server.
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>

#include "app/gui_app.hpp"
#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/file_io.hpp"
#include "base/localisation.hpp"
#include "relay/multi_account_tab.hpp"
#include "shell/main_window.hpp"
#include "signal/alerts_log_card.hpp"
#include "support/child_process.hpp"
#include "support/http_test_client.hpp"
#include "support/probe_listener.hpp"
#include "support/recording_boxes.hpp"
#include "support/temp_dir.hpp"
#include "terminals/process_listing.hpp"
#include "terminals/terminals_card.hpp"
#include "webhook/rate_limiter.hpp"
#include "webhook/server_card.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int GENEROUS_MS = 20000;

// Other tests' stand-in terminals may run meanwhile: this window sees none of them.
class NoProcesses : public ProcessListing
{
public:
    std::vector<RunningProcess> list() override { return {}; }
};

// One terminal (a Files folder given as on the command line), two saved slaves that do not
// answer, and the window as the program fills it. Kept for the run, like the program's.
struct OnScreen
{
    OnScreen()
    {
        files = dir.path() / "terminal" / "MQL5" / "Files";
        fs::create_directories(files);
        slaves_file = dir / "zorq_multi_account.json";
        write_whole_file(slaves_file, R"({"slaves": [{"url": "http://127.0.0.1:)" +
                                          std::to_string(closed_port()) +
                                          R"(/webhook", "status": "unknown"}, )"
                                          R"({"url": "http://127.0.0.1:)" +
                                          std::to_string(closed_port()) +
                                          R"(/b", "status": "unknown"}]})");
        HubSettings settings;
        settings.folders.working_dir = dir.path();
        settings.folders.appdata = [] { return std::optional<fs::path>(); };
        settings.extra_files_dirs = {files.string()};
        settings.scan_sources.listing = [] { return std::make_unique<NoProcesses>(); };
        settings.lifecycle.probe = {"127.0.0.1", closed_port(), 80};
        settings.first_scan_delay = std::chrono::milliseconds(0);
        settings.relay.config_file = slaves_file;
        settings.history.days = 90;
        settings.history.file = dir / "velquor_history.sqlite3";
        hub = new SignalHub(settings, limiter, console, logger);
        MainWindowOptions options;
        options.logo_dir = dir.path();
        options.language_file = dir / "zorq_language.json";
        window = new MainWindow(options, console, logger);
        window->set_message_boxes(&boxes);
        window->set_popup_min_shown_ms(0);
        NoticeSettings notices;
        notices.use_tray = false;
        parts = fill_window(*window, *hub, console, logger, notices);
    }

    TempDir dir;
    fs::path files;
    fs::path slaves_file;
    std::ostringstream out;
    ConsoleLog console{out};
    AppLogger logger;
    RateLimiter limiter;
    RecordingBoxes boxes;
    SignalHub* hub = nullptr;
    MainWindow* window = nullptr;
    WindowParts parts;
};

// One window per language, built in it; English unless a test says otherwise.
OnScreen& on_screen(const std::string& language = "en")
{
    static std::map<std::string, OnScreen*> built;
    auto& s = built[language];
    if (!s) {
        set_current_language(language);
        s = new OnScreen;
        set_current_language("en");
    }
    return *s;
}

// What a cell shows, as the card draws it at its column's width.
QString visible_text(const AlertsLogCard& card, int row, int column)
{
    return card.shown_text(column, card.cell(row, column).toString());
}

// A laptop's 1366 x 768 with a task bar leaves 728 pixels; a title bar takes about 31.
void show_on_a_laptop_screen(MainWindow& window)
{
    window.place_on_screen();
    window.resize(MainWindow::WIDTH, MainWindow::window_height(728, 31));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

constexpr const char* ALERT = "Close@7781\nOpen@SELL@10.25@7782\nXAUUSD.PRO\nPRICE@2750.50\n"
                              "3000\n30000";
// As long as an Expert Advisor's report gets: only its start can show.
constexpr const char* REPORT = "Order #123456789 SELL 10.25 XAUUSD.PRO at 2750.48, slippage 0.3";

TEST(WindowOnScreen, EveryOutcomeLeadsItsRowAndTheNumbersShowWhole)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run this test under xvfb-run";
    auto& s = on_screen();
    show_on_a_laptop_screen(*s.window);
    auto& card = *s.parts.alerts;
    auto* terminals = s.parts.terminals;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return terminals->terminals_tree()->topLevelItemCount() == 1; }, GENEROUS_MS));
    std::string error;
    ASSERT_TRUE(s.hub->http_server().start("127.0.0.1", 0, &error)) << error;
    s.hub->start_feedback_monitor();
    const auto post = [&] {
        const auto reply =
            http_request(s.hub->http_server().port(), "POST", "/webhook", ALERT, "text/plain");
        ASSERT_EQ(reply.status, 200) << reply.body;
    };

    const struct
    {
        const char* status; // nothing: no Expert Advisor answers
        bool terminal_on;
        const char* word;
    } cases[] = {
        {"OK", true, "✅ Filled"},
        {"PARTIAL", true, "⚠️ Partial"},
        {"ERROR", true, "❌ Error"},
        {"REJECTED", true, "🚫 Rejected"},
        {nullptr, false, "⚠️ 0 terminals"},
        {nullptr, true, "⏳ Pending"},
    };
    int posted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        if (c.terminal_on)
            terminals->enable_all_terminals();
        else
            terminals->disable_all_terminals();
        std::unique_ptr<ChildProcess> ea;
        if (c.status) {
            const auto folder = s.dir / c.status;
            fs::create_directories(folder);
            ea = std::make_unique<ChildProcess>(
                STAND_IN_EA,
                std::vector<std::string>{"--files-dir", s.files.string(), "--status", c.status,
                                         "--message", REPORT, "--count", "1"},
                folder);
            // Until it has looked at the signal file once, it takes any alert for an old one.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return ea->out().find("stand_in_ea: watching") != std::string::npos; },
                GENEROUS_MS));
        }
        post();
        ++posted;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return card.shown_rows() == posted && card.cell(0, AlertRow::STATUS_COLUMN)
                                                          .toString()
                                                          .startsWith(QString::fromUtf8(c.word));
            },
            GENEROUS_MS))
            << card.cell(0, AlertRow::STATUS_COLUMN).toString().toStdString();
        if (ea) {
            EXPECT_EQ(ea->wait(), 0);
        }
    }

    // Every row, as the screen shows it at the default width.
    ASSERT_EQ(s.window->width(), MainWindow::WIDTH);
    std::string widths;
    for (int i = 0; i < AlertRow::COLUMN_COUNT; ++i)
        widths += std::to_string(card.log_tree()->columnWidth(i)) + " ";
    SCOPED_TRACE("column widths: " + widths);
    for (int row = 0; row < posted; ++row) {
        const auto& c = cases[posted - 1 - row]; // newest first
        SCOPED_TRACE(c.word);
        const QString status = visible_text(card, row, AlertRow::STATUS_COLUMN);
        EXPECT_TRUE(status.startsWith(QString::fromUtf8(c.word)))
            << "shows \"" << status.toStdString() << "\" in "
            << card.text_room(AlertRow::STATUS_COLUMN) << " px";
        EXPECT_EQ(visible_text(card, row, 4), "10.25");
        EXPECT_EQ(visible_text(card, row, 5), "2750.5");
        EXPECT_EQ(visible_text(card, row, 6), "3000");
        EXPECT_EQ(visible_text(card, row, 7), "30000");
        EXPECT_EQ(visible_text(card, row, 0), card.cell(row, 0).toString());
        // Where the whole action does not fit, its direction and opened comment do.
        EXPECT_TRUE(visible_text(card, row, 3) == "SELL #7782 ⟵ #7781" ||
                    visible_text(card, row, 3) == "SELL #7782")
            << visible_text(card, row, 3).toStdString();
    }
    // A pending row that waits for hours, and every other outcome, would still show whole.
    const QFontMetrics cell(card.log_tree()->font());
    for (const auto& word : widest_outcome_words())
        EXPECT_LE(cell.horizontalAdvance(QString::fromStdString(word)),
                  card.text_room(AlertRow::STATUS_COLUMN))
            << word;
}

class OnALaptop : public testing::TestWithParam<const char*>
{
};

TEST_P(OnALaptop, TheMetaTraderTabShowsFiveAlertRows)
{
    auto& s = on_screen(GetParam());
    show_on_a_laptop_screen(*s.window);
    s.window->_switch_tab(0);
    // A server on 8080, as without administrator rights: the note about the port shows.
    auto* note = s.parts.server->port_note();
    note->setText(QString::fromStdString(get_text("url_port_note")).replace("{port}", "8080"));
    note->show();
    auto& card = *s.parts.alerts;
    ParsedSignal signal;
    signal.open_action = "BUY";
    signal.open_comment = "1";
    signal.symbol = "EURUSD";
    while (card.shown_rows() < 8) {
        signal._signal_id = std::to_string(card.shown_rows() + 900);
        card.insert_alert_row(make_alert_row(signal, "12:00:00"));
    }
    QCoreApplication::processEvents();
    auto* tree = card.log_tree();
    const int row_height = tree->visualRect(tree->model()->index(0, 0)).height();
    ASSERT_GT(row_height, 0);
    const auto* terminals = s.parts.terminals->terminals_tree();
    // The X server applies the size and the note's new layout in its own time.
    QTest::qWaitFor([&] { return tree->viewport()->height() / row_height >= 5; }, 5000);
    EXPECT_GE(tree->viewport()->height() / row_height, 5)
        << "window " << s.window->height() << " px, table " << tree->height()
        << " px, terminals list " << terminals->height() << " px";
    // The one terminal's list ends at two rows: its blank space would be the alerts'.
    EXPECT_LE(terminals->height(), 2 * row_height + terminals->header()->height() + 4);
    const QWidget* status_bar = s.window->bottom_status()->parentWidget();
    EXPECT_LE(status_bar->mapTo(s.window, QPoint(0, status_bar->height())).y(), s.window->height());

    // The About tab, which has the height to itself: its cards never draw over one another.
    s.window->_switch_tab(4);
    QCoreApplication::processEvents();
    const auto* sample = s.window->findChild<QWidget*>("vq_sample_alert");
    const auto* full = s.window->findChild<QWidget*>("vq_full_instructions");
    ASSERT_TRUE(sample && full);
    EXPECT_GE(full->mapTo(s.window, QPoint(0, 0)).y(),
              sample->mapTo(s.window, QPoint(0, sample->height())).y())
        << "Full Instructions over the sample alert";
    EXPECT_EQ(sample->height(), sample->minimumHeight());
    s.window->_switch_tab(0);
    s.window->hide();
}

INSTANTIATE_TEST_SUITE_P(Languages, OnALaptop, testing::Values("en", "vi", "zh"),
                         [](const auto& info) { return std::string(info.param); });

// A click on a row's Check, then a key: the disabled button must not hand the key to the
// next slave's address.
TEST(WindowOnScreen, AKeyAfterCheckChangesNoSlave)
{
    auto& s = on_screen();
    show_on_a_laptop_screen(*s.window);
    s.window->_switch_tab(3);
    QCoreApplication::processEvents();
    QApplication::setActiveWindow(s.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(s.window));
    auto& tab = *s.parts.multi_account;
    const auto before = read_whole_file(s.slaves_file);
    ASSERT_TRUE(before);
    const QStringList urls = {tab.slave_entries[0]->text(), tab.slave_entries[1]->text()};

    QTest::mouseClick(tab.slave_buttons[0], Qt::LeftButton);
    ASSERT_FALSE(tab.slave_buttons[0]->isEnabled());
    QWidget* focus = QApplication::focusWidget();
    for (auto* entry : tab.slave_entries)
        EXPECT_NE(focus, entry) << entry->objectName().toStdString();
    QTest::keyClick(focus ? focus : s.window, Qt::Key_Z);
    // Leaving the tab saves whatever an entry holds.
    s.window->_switch_tab(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.slave_entries[0]->text(), urls[0]);
    EXPECT_EQ(tab.slave_entries[1]->text(), urls[1]);
    const auto after = read_whole_file(s.slaves_file);
    ASSERT_TRUE(after);
    const auto saved = nlohmann::json::parse(*after);
    ASSERT_EQ(saved["slaves"].size(), 2u);
    EXPECT_EQ(saved["slaves"][0]["url"], urls[0].toStdString());
    EXPECT_EQ(saved["slaves"][1]["url"], urls[1].toStdString());
}

} // namespace
