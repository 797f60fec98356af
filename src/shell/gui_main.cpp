#include "shell/gui_main.hpp"

#include <iostream>

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QTimer>

#include "relay/multi_account_tab.hpp"
#include "relay/slave_relay.hpp"
#include "shell/app_logger.hpp"
#include "shell/console_log.hpp"
#include "shell/headless_app.hpp"
#include "shell/main_window.hpp"
#include "shell/signal_hub.hpp"
#include "shell/widget_kit.hpp"
#include "signal/alerts_log_card.hpp"
#include "terminals/terminals_card.hpp"
#include "webhook/rate_limiter.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Windows would otherwise stretch the window's bitmap; sizes are then physical pixels.
void declare_dpi_awareness()
{
#ifdef _WIN32
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        const auto set = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        if (set && SUCCEEDED(set(2))) // PROCESS_PER_MONITOR_DPI_AWARE
            return;
    }
    SetProcessDPIAware();
#endif
}

// Quits once the main window has been painted (start-up measurements).
class QuitWhenShown : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !done_) {
            done_ = true;
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
        return false;
    }

private:
    bool done_ = false;
};

// Hands what the core reports to the window and its cards; each queues onto the UI thread.
class WindowHubObserver : public HubObserver
{
public:
    WindowHubObserver(MainWindow& window, TerminalsCard& terminals, AlertsLogCard& alerts)
        : window_(window)
        , terminals_(terminals)
        , alerts_(alerts)
    {
    }
    void alert_logged(const AlertRow& row) override { window_.alert_logged(row); }
    void terminals_scanned() override { terminals_.terminals_scanned(); }
    void feedback_received(const std::string& signal_id, const std::string& status,
                           const std::string& short_message, const std::string& account,
                           const std::string& broker) override
    {
        (void)broker;
        alerts_._update_alert_status(signal_id, status, short_message, account);
    }

private:
    MainWindow& window_;
    TerminalsCard& terminals_;
    AlertsLogCard& alerts_;
};

} // namespace

int run_gui(int argc, char** argv, const CommandLine& cmd)
{
    declare_dpi_awareness();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velquor");
    // The same flat widget style on every platform.
    QApplication::setStyle("Fusion");
    QApplication::setFont(ui_font(9));

    static ConsoleLog console(std::cout);
    auto& logger = app_logger();
    const auto deployment = load_deployment_settings();
    // Never destroyed: detached request and monitor threads may use it until the process ends.
    auto* hub = new SignalHub(make_hub_settings(cmd, deployment), rate_limiter(), console, logger);
    // Owned by the hub, which outlives the window; the tab edits its rows.
    auto relay_owner = std::make_unique<SlaveRelay>(SlaveRelaySettings{}, console);
    auto* relay = relay_owner.get();
    relay->_load_multi_account_config();
    hub->set_slave_forwarder(std::move(relay_owner));

    MainWindowOptions options;
    options.deployment = deployment;
    auto* window = new MainWindow(*hub, options);
    auto* terminals_card = new TerminalsCard(*hub, window->terminals_slot());
    window->terminals_slot()->layout()->addWidget(terminals_card);
    auto* alerts_card = new AlertsLogCard(*hub, window->log_frame());
    window->log_frame()->layout()->addWidget(alerts_card);
    // Already on the UI thread here: the window queued it.
    window->set_alert_sink([alerts_card](const AlertRow& row) { alerts_card->insert_alert_row(row); });
    // Never destroyed, like the hub that calls it.
    hub->set_observer(new WindowHubObserver(*window, *terminals_card, *alerts_card));
    window->tab_frame(3)->layout()->addWidget(
        new MultiAccountTab(*relay, window->logo_image(), window->tab_frame(3)));
    if (cmd.port)
        window->set_port(*cmd.port);
    window->place_on_screen();
    if (cmd.quit_when_shown)
        window->installEventFilter(new QuitWhenShown(window));
    window->show();
    // The first scan once the window is on screen.
    QTimer::singleShot(500, window, [hub] { hub->scan_running_terminals(); });

    const int code = app.exec();

    // The window's own clean-up ran while the server still took alerts: this one is last.
    try {
        hub->close_for_shutdown();
    } catch (...) {
    }
    logger.info("APPLICATION SHUTDOWN complete");
    return code;
}
