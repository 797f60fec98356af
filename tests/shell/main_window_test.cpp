#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "base/localisation.hpp"
#include "shell/main_window.hpp"
#include "ui/widget_kit.hpp"
#include "window_fixture.hpp"

namespace {

ProbeAddress loopback_probe(std::uint16_t port) { return {"127.0.0.1", port, 80}; }

int open_loading_screens()
{
    int n = 0;
    for (auto* w : QApplication::topLevelWidgets())
        n += w->objectName() == "vq_loading_screen";
    return n;
}

QString color_of(QLabel* l) { return l->property("vq_color").toString(); }

TEST(WindowGeometry, PositionRule)
{
    struct Case
    {
        QSize screen;
        QPoint expected;
    } cases[] = {
        {{1920, 1080}, {700, 83}},
        {{1280, 720}, {380, 0}}, // centred y negative: 0
        {{2560, 1440}, {1020, 245}},
        {{519, 894}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::window_position(c.screen), c.expected) << c.screen.width();
}

TEST(WindowGeometry, HeightFitsTheFreeAreaDownToTheMinimum)
{
    struct Case
    {
        const char* name;
        int available, frame, expected;
    } cases[] = {
        {"full_hd", 1040, 31, 894},
        {"exactly_room", 925, 31, 894},
        {"laptop_1366x768", 728, 31, 697},
        {"tiny", 500, 31, MainWindow::MIN_HEIGHT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::window_height(c.available, c.frame), c.expected) << c.name;
}

TEST(MainWindowLayout, SizeTitleAndStartState)
{
    auto w = make_window({});
    EXPECT_EQ(w.window->windowTitle(), "Velquor v3.1");
    EXPECT_EQ(w.window->size(), QSize(519, 894));
    EXPECT_EQ(w.window->minimumSize(), QSize(519, 696));
    EXPECT_EQ(w.window->bottom_status()->text(), "  ● Ready  |  Velquor v3.1");
    EXPECT_EQ(color_of(w.window->bottom_status()), "#EF4444");
    EXPECT_EQ(w.server->server_btn()->text(), "▶ START SERVER");
    EXPECT_EQ(w.server->url_entry()->text(), "Webhook URL not available");
    EXPECT_TRUE(w.server->url_entry()->isReadOnly());
    EXPECT_EQ(w.server->status_label()->text(), "Server not running");
    EXPECT_EQ(w.window->current_tab(), 0);
    EXPECT_EQ(w.window->loading_screens_opened(), 0);
    // No Logo.png: the orange square stands in.
    EXPECT_NE(w.window->findChild<QFrame*>("vq_header_square"), nullptr);
    EXPECT_EQ(w.window->findChild<QLabel*>("vq_header_logo"), nullptr);
}

TEST(MainWindowLayout, HeaderShowsLogoWhenPresent)
{
    TempDir dir;
    QImage logo(64, 64, QImage::Format_RGB32);
    logo.fill(Qt::white);
    ASSERT_TRUE(logo.save(QString::fromStdString((dir / "Logo.png").string())));
    WindowConfig config;
    config.logo_dir = dir.path();
    auto w = make_window(config);
    auto* label = w.window->findChild<QLabel*>("vq_header_logo");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pixmap().size(), QSize(28, 28));
}

TEST(MainWindowLayout, AdminBandOnlyWithoutAdministratorRights)
{
    auto admin = make_window({.is_admin = true});
    EXPECT_EQ(admin.window->admin_band(), nullptr);
    EXPECT_EQ(admin.server->port_entry()->text(), "80");

    auto user = make_window({.is_admin = false});
    ASSERT_NE(user.window->admin_band(), nullptr);
    EXPECT_EQ(user.server->port_entry()->text(), "8080");
    // Between the header and the accent line.
    auto* layout = user.window->layout();
    EXPECT_EQ(layout->indexOf(user.window->admin_band()), 1);
    EXPECT_NE(user.window->findChild<QFrame*>("vq_header"), nullptr);
    EXPECT_EQ(layout->indexOf(user.window->findChild<QFrame*>("vq_header")), 0);
    auto* text = user.window->admin_band()->findChild<QLabel*>();
    EXPECT_EQ(text->text(), "⚠️ No MetaTrader trading terminal detected. Launch it.");
    EXPECT_NE(
        user.console_out->str().find("[WARNING] ⚠️ App running WITHOUT Administrator rights"),
        std::string::npos);
}

TEST(TabSwitching, RegionsCaptionsAndPopUp)
{
    auto w = make_window({});
    auto* win = w.window;
    win->set_popup_min_shown_ms(0);
    struct Case
    {
        int index;
        bool login, log;
        const char* accent;
    } cases[] = {
        {1, true, true, "#2196F3"},   {2, true, true, "#00ACC1"},  {3, false, false, "#FF9800"},
        {4, false, false, "#7C3AED"}, {0, false, true, "#E8720C"},
    };
    int expected_popups = 0;
    for (const auto& c : cases) {
        win->_switch_tab(c.index);
        ++expected_popups;
        EXPECT_EQ(win->loading_screens_opened(), expected_popups) << c.index;
        EXPECT_EQ(open_loading_screens(), 1) << c.index;
        EXPECT_TRUE(
            eventually([] { return open_loading_screens() == 0; }, GENEROUS_WAIT, deliver_events))
            << c.index;

        for (int i = 0; i < MainWindow::TAB_COUNT; ++i) {
            EXPECT_EQ(win->tab_frame(i)->isVisibleTo(win), i == c.index) << c.index << "/" << i;
            const QString caption_color = i == c.index ? c.accent : "#94A3B8";
            EXPECT_TRUE(win->tab_caption(i)->styleSheet().contains("color: " + caption_color))
                << c.index << "/" << i;
            const QColor strip = win->tab_strip(i)->palette().color(QPalette::Window);
            EXPECT_EQ(strip.name().toUpper(), i == c.index ? QString(c.accent) : "#F5F5F8");
        }
        EXPECT_EQ(win->tg_login_container()->isVisibleTo(win), c.login) << c.index;
        EXPECT_EQ(win->log_frame()->isVisibleTo(win), c.log) << c.index;
        EXPECT_EQ(win->current_tab(), c.index);
    }

    // The tab already on show: no pop-up, nothing changes.
    win->_switch_tab(0);
    EXPECT_EQ(win->loading_screens_opened(), expected_popups);
    EXPECT_EQ(open_loading_screens(), 0);
}

TEST(TabSwitching, CaptionClickSwitchesAndHiddenTabsKeepState)
{
    auto w = make_window({});
    auto* edit = new QLineEdit(w.window->tab_frame(3));
    w.window->tab_frame(3)->layout()->addWidget(edit);
    QTest::mouseClick(w.window->tab_caption(3), Qt::LeftButton);
    EXPECT_EQ(w.window->current_tab(), 3);
    edit->setText("typed");
    QTest::mouseClick(w.window->tab_caption(1), Qt::LeftButton);
    QTest::mouseClick(w.window->tab_caption(3), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->text(), "typed");
}

class ServerFromWindow : public ::testing::Test
{
protected:
    std::string dialogs() const
    {
        std::string all;
        for (const auto& box : w.boxes->shown)
            all += (box.title + ": " + box.text + "\n").toStdString();
        return all;
    }
    CountingProbe probe;
    WindowUnderTest w = make_window({.probe = loopback_probe(probe.port())});

    void start_on(std::uint16_t port)
    {
        w.server->port_entry()->setText(QString::number(port));
        w.server->toggle_server();
    }
    void expect_running(std::uint16_t port)
    {
        EXPECT_TRUE(w.hub->lifecycle().server_running()) << dialogs();
        EXPECT_EQ(w.server->server_btn()->text(), "■ STOP");
        EXPECT_EQ(button_background(w.server->server_btn()), "#EF4444");
        EXPECT_EQ(w.server->status_label()->text(), "✅ Running on port " + QString::number(port));
        EXPECT_EQ(color_of(w.server->status_label()), "#10B981");
        EXPECT_EQ(w.server->url_entry()->text(),
                  "http://127.0.0.1:" + QString::number(port) + "/webhook");
        EXPECT_EQ(w.window->bottom_status()->text(), "  ● Running  |  Velquor v3.1");
        EXPECT_TRUE(w.server->blink_active());
        EXPECT_TRUE(can_connect(port));
    }
    void expect_stopped(std::uint16_t port)
    {
        EXPECT_FALSE(w.hub->lifecycle().server_running());
        EXPECT_EQ(w.server->server_btn()->text(), "▶ START SERVER");
        EXPECT_EQ(button_background(w.server->server_btn()), "#E8720C");
        EXPECT_EQ(w.server->status_label()->text(), "Server not running");
        EXPECT_EQ(color_of(w.server->status_label()), "#94A3B8");
        EXPECT_EQ(w.window->bottom_status()->text(), "  ● Ready  |  Velquor v3.1");
        EXPECT_EQ(color_of(w.window->bottom_status()), "#EF4444");
        EXPECT_FALSE(w.server->blink_active());
        EXPECT_FALSE(can_connect(port)) << "the port still answers after STOP";
    }
};

TEST_F(ServerFromWindow, StartStopStartOnSameAndChangedPort)
{
    const auto first = free_port();
    start_on(first);
    expect_running(first);
    EXPECT_TRUE(w.boxes->shown.empty());

    w.server->toggle_server();
    expect_stopped(first);

    start_on(first);
    expect_running(first);
    w.server->toggle_server();
    expect_stopped(first);

    const auto second = free_port();
    start_on(second);
    expect_running(second);
    EXPECT_FALSE(can_connect(first));
    w.server->toggle_server();
    expect_stopped(second);
}

// The loopback address counts as private here, and the port is never 80 or 443: both
// reasons why TradingView cannot post show while the server runs, and go with STOP.
TEST_F(ServerFromWindow, ReachNotesAndCopyButtonFollowTheServer)
{
    EXPECT_FALSE(w.server->copy_url_btn()->isEnabled()) << "nothing to copy before a start";
    const auto port = free_port();
    start_on(port);
    ASSERT_TRUE(w.hub->lifecycle().server_running()) << dialogs();
    EXPECT_FALSE(w.server->private_note()->isHidden());
    EXPECT_FALSE(w.server->port_note()->isHidden());
    EXPECT_TRUE(w.server->port_note()->text().contains(QString::number(port)));

    ASSERT_TRUE(w.server->copy_url_btn()->isEnabled());
    auto* copied = w.server->findChild<QLabel*>("vq_copied_label");
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->isHidden());
    w.server->copy_url_btn()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.server->url_entry()->text());
    EXPECT_FALSE(copied->isHidden());
    EXPECT_EQ(copied->text(), "✅ Copied");
    ASSERT_TRUE(
        eventually([&] { return copied->isHidden(); }, std::chrono::seconds(10), deliver_events));

    // The pointer passing over STOP leaves it in the running colour.
    for (const auto type : {QEvent::Enter, QEvent::Leave}) {
        QEvent e(type);
        QCoreApplication::sendEvent(w.server->server_btn(), &e);
    }
    EXPECT_EQ(button_background(w.server->server_btn()), "#EF4444");
    EXPECT_FALSE(w.server->findChild<QPushButton*>("vq_instructions_btn")->toolTip().isEmpty());

    w.server->toggle_server();
    EXPECT_TRUE(w.server->private_note()->isHidden());
    EXPECT_TRUE(w.server->port_note()->isHidden());
}

TEST_F(ServerFromWindow, BlinkAlternatesAndMonitorEndsAfterStop)
{
    const auto port = free_port();
    start_on(port);
    EXPECT_EQ(color_of(w.window->bottom_status()), "#10B981");
    ASSERT_TRUE(eventually([&] { return color_of(w.window->bottom_status()) == "#059669"; },
                           GENEROUS_WAIT, deliver_events));
    // The monitor checks the probe every 50 ms here.
    const int before = probe.accepted();
    ASSERT_TRUE(
        eventually([&] { return probe.accepted() > before + 1; }, GENEROUS_WAIT, deliver_events));

    w.server->toggle_server();
    expect_stopped(port);
    // A change reported just before the stop must not overwrite the stopped status.
    w.server->connectivity_changed(false, port);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.server->status_label()->text(), "Server not running");

    const int after_stop = probe.accepted();
    QTest::qWait(300);
    EXPECT_LE(probe.accepted(), after_stop + 1) << "the monitor kept probing after STOP";
    EXPECT_EQ(w.window->bottom_status()->text(), "  ● Ready  |  Velquor v3.1");
}

// A settings file that guards access could not be read: the card says so from the start,
// and START refuses before it tries anything, whatever the rest allows.
TEST(ServerFromWindowWithBrokenSettings, StartIsRefusedAndTheCardSaysWhy)
{
    const std::string deployment = "zorq_deployment.json: key \"allowed_sources\": expected a list";
    const std::string access = "zorq_webhook.json: not valid JSON (syntax error)";
    for (const auto& [which, config] :
         {std::pair{deployment, WindowConfig{.deployment_problem = deployment}},
          std::pair{access, WindowConfig{.access_problem = access}}}) {
        SCOPED_TRACE(which);
        CountingProbe probe;
        auto with_probe = config;
        with_probe.probe = loopback_probe(probe.port());
        auto w = make_window(with_probe);
        if (config.deployment_problem) {
            EXPECT_TRUE(w.server->status_label()->text().contains(QString::fromStdString(which)))
                << w.server->status_label()->text().toStdString();
        }
        const auto port = free_port();
        w.server->port_entry()->setText(QString::number(port));
        w.server->toggle_server();
        EXPECT_FALSE(w.hub->lifecycle().server_running());
        EXPECT_FALSE(can_connect(port));
        ASSERT_FALSE(w.boxes->shown.empty());
        EXPECT_EQ(w.boxes->shown.back().text.toStdString(), "The server was not started: " + which);
        EXPECT_EQ(probe.accepted(), 0) << "nothing is tried before the refusal";
    }
}

TEST_F(ServerFromWindow, MonitorReportsOfflineWhileRunning)
{
    const auto port = free_port();
    start_on(port);
    ASSERT_TRUE(w.hub->lifecycle().server_running()) << dialogs();
    w.server->connectivity_changed(false, port);
    ASSERT_TRUE(
        eventually([&] { return w.server->status_label()->text() == "⚠️ No internet!"; },
                   GENEROUS_WAIT, deliver_events));
    EXPECT_EQ(color_of(w.server->status_label()), "#EF4444");
    w.server->connectivity_changed(true, port);
    ASSERT_TRUE(eventually(
        [&] {
            return w.server->status_label()->text() == "✅ Running on port " + QString::number(port);
        },
        GENEROUS_WAIT, deliver_events));
    w.server->toggle_server();
}

TEST(ServerStartRefused, NoInternetChangesNothing)
{
    auto w = make_window({.probe = loopback_probe(free_port())});
    w.server->port_entry()->setText("8123");
    w.server->toggle_server();
    ASSERT_EQ(w.boxes->shown.size(), 1u);
    EXPECT_EQ(w.boxes->shown[0].title, "Error");
    EXPECT_EQ(w.boxes->shown[0].text, "No internet connection!");
    EXPECT_FALSE(w.hub->lifecycle().server_running());
    EXPECT_EQ(w.server->server_btn()->text(), "▶ START SERVER");
    EXPECT_EQ(w.server->status_label()->text(), "Server not running");
    EXPECT_EQ(w.server->url_entry()->text(), "Webhook URL not available");
    EXPECT_EQ(w.server->port_entry()->text(), "8123");
}

TEST(ServerStartRefused, FailuresShowTheErrorDialogAndStayStopped)
{
    CountingProbe probe;
    auto w = make_window({.probe = loopback_probe(probe.port())});
    struct Case
    {
        const char* name;
        QString port;
    } cases[] = {{"not_a_number", "80a"}, {"empty", ""}, {"in_use", QString::number(probe.port())}};
    for (const auto& c : cases) {
        w.boxes->shown.clear();
        w.server->port_entry()->setText(c.port);
        w.server->toggle_server();
        ASSERT_EQ(w.boxes->shown.size(), 1u) << c.name;
        EXPECT_EQ(w.boxes->shown[0].title, "Error") << c.name;
        EXPECT_TRUE(w.boxes->shown[0].text.startsWith("Failed to start server: ")) << c.name;
        EXPECT_FALSE(w.hub->lifecycle().server_running()) << c.name;
        EXPECT_EQ(w.server->server_btn()->text(), "▶ START SERVER") << c.name;
    }
}

TEST(ServerStartRefused, PrivateAddressAndPort80Question)
{
    CountingProbe probe;
    auto w = make_window(
        {.is_admin = false, .probe = loopback_probe(probe.port()), .allow_private = false});
    w.server->port_entry()->setText("80");
    w.boxes->answer_yes = false; // switch to 8080
    w.server->toggle_server();
    ASSERT_EQ(w.boxes->shown.size(), 2u);
    EXPECT_EQ(w.boxes->shown[0].kind, "question");
    EXPECT_EQ(w.boxes->shown[0].title, "Port 80 Warning");
    EXPECT_EQ(w.server->port_entry()->text(), "8080");
    EXPECT_EQ(w.boxes->shown[1].title, "Local IP Error");
    EXPECT_TRUE(w.boxes->shown[1].text.startsWith("⚠️ Detected Local IP: 127.0.0.1\n\n"));
    EXPECT_EQ(w.server->url_entry()->text(),
              "http://127.0.0.1:8080/webhook (LOCAL - NOT ACCESSIBLE)");
    EXPECT_EQ(w.server->status_label()->text(), "⚠️ Local IP - Not accessible from Internet");
    EXPECT_EQ(color_of(w.server->status_label()), "#EF4444");
    EXPECT_FALSE(w.hub->lifecycle().server_running());
    EXPECT_EQ(w.server->server_btn()->text(), "▶ START SERVER");
}

TEST(Closing, OnClosingLogsAndRunsHooksOnce)
{
    auto w = make_window({});
    int hooks = 0;
    w.window->add_close_hook([&] { ++hooks; });
    w.window->add_close_hook([] { throw std::runtime_error("telegram loop gone"); });
    w.window->add_close_hook([&] { ++hooks; });
    w.window->show();
    w.window->close();
    w.window->on_closing();
    EXPECT_EQ(hooks, 2);
    EXPECT_FALSE(w.window->isVisible());
}

} // namespace
