// Opens the real window filled with sample alerts, slaves and a notice, so that its screens
// can be looked at (and photographed) without MetaTrader, TradingView or a network:
//   window_tour --lang vi --height 697 --tab 0 [--events] [--instructions]
// Everything it writes goes to a temporary folder; nothing leaves the machine.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <QApplication>
#include <QTimer>

#include "app/gui_app.hpp"
#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/file_io.hpp"
#include "base/localisation.hpp"
#include "base/url_token.hpp"
#include "relay/multi_account_tab.hpp"
#include "shell/main_window.hpp"
#include "shell/notifier_window.hpp"
#include "signal/alerts_log_card.hpp"
#include "webhook/rate_limiter.hpp"

namespace {

ParsedSignal sample(const std::string& id, const std::string& close, const std::string& action,
                    const std::string& comment, double lot, const std::string& symbol, int sl,
                    int tp)
{
    ParsedSignal s;
    s._signal_id = id;
    s.close_comment = close;
    s.open_action = action;
    s.open_comment = comment;
    s.open_lot = lot;
    s.symbol = symbol;
    s.price = action.empty() ? 0 : 2750.5;
    s.sl = sl;
    s.tp = tp;
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    std::string lang = "en";
    int height = MainWindow::HEIGHT;
    int tab = 0;
    bool events = false;
    bool instructions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--lang" && i + 1 < argc)
            lang = argv[++i];
        else if (a == "--height" && i + 1 < argc)
            height = std::atoi(argv[++i]);
        else if (a == "--tab" && i + 1 < argc)
            tab = std::atoi(argv[++i]);
        else if (a == "--events")
            events = true;
        else if (a == "--instructions")
            instructions = true;
    }
    QApplication app(argc, argv);
    set_application_look();
    set_current_language(lang);

    const auto dir = std::filesystem::temp_directory_path() / "velquor_window_tour";
    std::filesystem::create_directories(dir);
    write_whole_file(dir / "zorq_multi_account.json",
                     R"({"slaves": [{"url": "http://127.0.0.1:9/webhook", "status": "unknown"},)"
                     R"( {"url": "http://10.0.0.7:8080/webhook", "status": "unknown"}]})");
    static ConsoleLog console(std::cout);
    static AppLogger logger;
    static RateLimiter limiter;
    HubSettings settings;
    settings.folders.working_dir = dir;
    settings.folders.appdata = [] { return std::optional<std::filesystem::path>(); };
    settings.lifecycle.probe = {"127.0.0.1", 9, 80};
    settings.first_scan_delay = std::chrono::milliseconds(0);
    settings.relay.config_file = dir / "zorq_multi_account.json";
    settings.telegram.working_dir = dir;
    auto* hub = new SignalHub(settings, limiter, console, logger);
    MainWindowOptions options;
    options.logo_dir = dir;
    options.language_file = dir / "zorq_language.json";
    auto* window = new MainWindow(options, console, logger);
    NoticeSettings notices;
    notices.use_tray = false;
    auto parts = fill_window(*window, *hub, console, logger, notices);
    window->set_popup_min_shown_ms(0);
    window->resize(MainWindow::WIDTH, height);
    window->move(0, 0);
    window->show();
    window->_switch_tab(tab);

    auto& card = *parts.alerts;
    const struct
    {
        ParsedSignal signal;
        int terminals;
        const char* status;
        const char* message;
    } rows[] = {
        {sample("1", "7781", "SELL", "7782", 10.25, "XAUUSD", 3000, 30000), 2, "OK",
         "SELL XAUUSD 10.25 filled at 2750.48"},
        {sample("2", "", "BUY", "5678", 0.5, "EURUSD", 500, 800), 2, "PARTIAL",
         "closed 1 of 2, opened"},
        {sample("3", "", "BUY", "9999", 1.0, "GBPUSD", 0, 0), 2, "ERROR", "not enough money"},
        {sample("4", "1234", "", "", 0, "", 0, 0), 2, "REJECTED", "market closed"},
        {sample("5", "", "SELL", "42", 0.1, "XAUUSD.PRO", 1500, 3000), 0, nullptr, nullptr},
        {sample("6", "", "BUY", "43", 0.1, "BTCUSD", 0, 0), 2, nullptr, nullptr},
    };
    for (const auto& r : rows) {
        card.insert_alert_row(make_alert_row(r.signal, "14:05:09"));
        card.apply_signal_written(r.signal.signal_id(), r.terminals);
        if (r.status)
            card.apply_alert_status(r.signal.signal_id(), r.status, r.message, "5012345");
    }
    auto* slaves = parts.multi_account;
    slaves->_update_slave_status(0, CheckOutcome::Offline);
    slaves->_update_slave_status(1, CheckOutcome::Connected);
    slaves->relay_outcome(hide_url_token(relay_address("http://10.0.0.7:8080/webhook")), true,
                          "forwarded");
    parts.notifier->show_notice(
        {NoticeKind::TradeFailed, "❌ Error in MetaTrader", "not enough money [5012345]"});
    if (events)
        QTimer::singleShot(200, [&] { parts.notifier->show_events(); });
    if (instructions)
        QTimer::singleShot(200, [window] { window->show_instructions(); });
    return app.exec();
}
