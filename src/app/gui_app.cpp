#include "app/gui_app.hpp"

#include <iostream>
#include <thread>

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QLineEdit>
#include <QTimer>

#include "app/hub_observer.hpp"
#include "app/hub_settings.hpp"
#include "app/signal_hub.hpp"
#include "app/stop_request.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "base/paths.hpp"
#include "history/history_export_dialog.hpp"
#include "history/history_pages.hpp"
#include "relay/multi_account_tab.hpp"
#include "scanner/scan_service.hpp"
#include "scanner/scan_tab.hpp"
#include "shell/about_tab.hpp"
#include "shell/main_window.hpp"
#include "shell/notifier_window.hpp"
#include "signal/alerts_log_card.hpp"
#include "telegram/telegram_login_strip.hpp"
#include "telegram/telegram_service.hpp"
#include "telegram/telegram_tab.hpp"
#include "terminals/terminals_card.hpp"
#include "ui/message_boxes.hpp"
#include "ui/widget_kit.hpp"
#include "webhook/rate_limiter.hpp"
#include "webhook/server_card.hpp"
#include "webhook/webhook_access_card.hpp"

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
    // Writer thread. A store that could not be opened, or was moved aside, is told once in a
    // dialog: the console line alone never reaches a Windows user of the window.
    void history_problem(const HistoryProblem& problem) override
    {
        if (problem.kind != HistoryProblem::Kind::NotOpened &&
            problem.kind != HistoryProblem::Kind::MovedAside)
            return;
        QMetaObject::invokeMethod(
            &window_,
            [&window = window_, text = QString::fromStdString(problem.text)] {
                window.message_boxes().warning(&window, "Alert history", text);
            },
            Qt::QueuedConnection);
    }
    void alert_logged(const AlertRow& row) override { alerts_.alert_logged(row); }
    void signal_written(const std::string& signal_id, int terminals) override
    {
        alerts_.signal_written(signal_id, terminals);
    }
    void terminals_scanned() override { terminals_.terminals_scanned(); }
    void feedback_received(const std::string& signal_id, const std::string& status,
                           const std::string& short_message, const std::string& account,
                           const std::string& broker) override
    {
        (void)broker;
        // The card tells the notifier once it knows which alert the report answers.
        alerts_._update_alert_status(signal_id, status, short_message, account);
    }

private:
    MainWindow& window_;
    TerminalsCard& terminals_;
    AlertsLogCard& alerts_;
};

// Deletes every alert and report of the history through its writer; the rows the table
// read back from it go too, and the outcome is said in a dialog.
void delete_history(HistoryWriter& history, QPointer<MainWindow> window,
                    QPointer<AlertsLogCard> card)
{
    constexpr const char* TITLE = "Delete history";
    // Writer thread: the window may be closing by then.
    const bool asked = history.delete_all([window, card](const HistoryStore::Deleted& deleted) {
        QMetaObject::invokeMethod(
            qApp,
            [window, card, deleted] {
                if (!window)
                    return;
                if (!deleted.status.ok()) {
                    window->message_boxes().error(
                        window, TITLE,
                        "❌ The alert history was not deleted: " +
                            QString::fromStdString(deleted.status.message));
                    return;
                }
                if (card)
                    card->drop_history_rows();
                window->message_boxes().information(
                    window, TITLE,
                    QString("✅ Deleted %1 alerts and %2 reports from the alert history.")
                        .arg(deleted.alerts)
                        .arg(deleted.reports));
            },
            Qt::QueuedConnection);
    });
    if (!asked && window) {
        const auto why = history.open_problem();
        window->message_boxes().warning(
            window, TITLE,
            "The alert history is not open in this run, so nothing was deleted." +
                (why ? "\n\n" + QString::fromStdString(why->text) : QString()));
    }
}

// The notifier, and the About tab's switch for it.
Notifier* add_notifier(MainWindow& window, NoticeSettings notices)
{
    auto* notifier = new Notifier(window, notices.enabled, notices.use_tray);
    if (auto* about = window.about_tab())
        about->add_notifications_switch(notices.enabled,
                                        [notifier, save = std::move(notices.save)](bool on) {
                                            notifier->set_enabled(on);
                                            if (save)
                                                save(on);
                                        });
    return notifier;
}

// The webhook server card with the access card in its notes.
void add_server_card(MainWindow& window, SignalHub& hub, WindowParts& parts)
{
    parts.server = new ServerCard(
        hub.lifecycle(), hub.is_admin(), window.message_boxes(),
        [w = &window] { w->show_instructions(); }, window.webhook_slot());
    window.webhook_slot()->layout()->addWidget(parts.server);
    if (hub.settings().lifecycle.tls.enabled())
        parts.server->port_entry()->setText("443");
    auto* access_card =
        new WebhookAccessCard(hub.access(), AccessSettings::FILE_NAME, parts.server);
    parts.access = access_card;
    parts.server->notes()->addWidget(access_card);
    // A new token changes the address to paste at once.
    access_card->set_on_changed([server = parts.server, &hub] {
        if (hub.lifecycle().server_running())
            server->set_webhook_url(hub.lifecycle().current_webhook_url());
    });
    parts.server->set_status_line(
        [w = &window](const QString& text, const QString& color) { w->show_status(text, color); });
    parts.server->set_on_offline([notifier = parts.notifier](int port) {
        notifier->show_notice({NoticeKind::ServerTrouble, "Internet connection lost",
                               "The webhook server on port " + QString::number(port) +
                                   " cannot be reached until it is back"});
    });
}

// The alerts card under the tabs, told what the core reports; failed trades are noticed.
void add_alerts_card(MainWindow& window, SignalHub& hub, ConsoleLog& console, WindowParts& parts)
{
    parts.alerts =
        new AlertsLogCard(hub.alert_log(), hub.feedback_monitor(), console, window.log_frame());
    window.log_frame()->layout()->addWidget(parts.alerts);
    // Never destroyed, like the hub that calls it (see main).
    hub.set_observer(new WindowHubObserver(window, *parts.terminals, *parts.alerts));
    parts.alerts->set_on_report(
        [notifier = parts.notifier](AlertOutcome outcome, const std::string& short_message,
                                    const std::string& account, const std::string& alert) {
            if (outcome != AlertOutcome::Error && outcome != AlertOutcome::Rejected)
                return;
            // A report that no row waits for (one left from an earlier run, say) is kept in
            // the list without alarming anyone about a trade of this run.
            notifier->show_notice(
                {NoticeKind::TradeFailed,
                 QString::fromStdString(outcome_word(outcome) + " in MetaTrader"),
                 QString::fromStdString((alert.empty() ? "" : alert + ": ") + short_message +
                                        (account.empty() ? "" : " [" + account + "]"))},
                !alert.empty());
        });
}

// Forwards that failed are noticed. The notifier goes with the window; the window's closing
// removes this hook and the relay's first.
void notice_forward_failures(MainWindow& window, SignalHub& hub, Notifier& notifier)
{
    if (hub.telegram().available())
        hub.telegram().forwarder().set_on_forward_failed(
            [notifier = &notifier](const std::string& group, const std::string& why) {
                notifier->post({NoticeKind::TelegramFailed, "Telegram forward failed",
                                QString::fromStdString(group + ": " + why)});
            });
    window.add_close_hook([&hub] {
        hub.relay().set_on_relayed({});
        if (hub.telegram().available())
            hub.telegram().forwarder().set_on_forward_failed({});
    });
}

// The last alerts of earlier runs, read before this run's writer opens the file (none of
// this run's can be among them yet); export and deletion.
void add_history(MainWindow& window, SignalHub& hub, AlertsLogCard& alerts)
{
    const auto file = hub.settings().history.file;
    auto pages = std::make_shared<HistoryPages>(file);
    alerts.set_older_rows([pages](std::size_t n) { return pages->next(n); });
    alerts.set_on_export([w = &window, file] {
        auto* dialog = new HistoryExportDialog(
            file, [w]() -> MessageBoxes& { return w->message_boxes(); }, w);
        centre_over(dialog, w);
        dialog->show();
    });
    if (auto* about = window.about_tab())
        about->add_history_card([w = QPointer<MainWindow>(&window),
                                 card = QPointer<AlertsLogCard>(&alerts),
                                 &hub] { delete_history(hub.history(), w, card); });
}

// The multi-account tab, told each relay's outcome; failures are noticed.
void add_multi_account_tab(MainWindow& window, SignalHub& hub, WindowParts& parts)
{
    parts.multi_account = new MultiAccountTab(hub.relay(), window.logo_image(),
                                              window.message_boxes(), window.tab_frame(3));
    window.tab_frame(3)->layout()->addWidget(parts.multi_account);
    // Both live as long as the window; its closing removes the hook first.
    hub.relay().set_on_relayed([notifier = parts.notifier, tab = parts.multi_account](
                                   const std::string& address, bool ok, const std::string& text) {
        tab->relay_outcome(address, ok, text);
        if (!ok)
            notifier->slave_failed(address, text);
    });
}

// The window still opens; the server card says why the server will not start.
void report_refusals(const HubStart& start, ConsoleLog& console)
{
    for (const auto& problem : {start.deployment.problem, start.hub.access_problem})
        if (problem)
            console.log_message("❌ " + *problem + " (the webhook server will not start)", "ERROR");
}

MainWindowOptions window_options(const DeploymentSettings& deployment, SignalHub& hub)
{
    MainWindowOptions options;
    options.links = deployment;
    options.is_admin = hub.is_admin();
    options.enabled_terminals = [&hub] {
        return static_cast<int>(hub.terminals().enabled_count());
    };
    return options;
}

// The notifications' switch as the deployment file holds it, saved back there.
NoticeSettings saved_notices(const DeploymentSettings& deployment, ConsoleLog& console)
{
    NoticeSettings notices;
    notices.enabled = deployment.notifications;
    notices.save = [&console](bool on) {
        if (!DeploymentSettings::save_notifications(get_exe_dir() / DeploymentSettings::FILE_NAME,
                                                    on))
            console.log_message(std::string("⚠️ Cannot save the notifications switch in ") +
                                    DeploymentSettings::FILE_NAME,
                                "WARNING");
    };
    return notices;
}

// What the start settled that the window should show: the deployer's access rows, and a
// language file that could not be read.
void show_start_notes(MainWindow& window, WebhookAccessCard& access_card,
                      const WindowAccess& access,
                      const std::optional<std::string>& language_problem)
{
    if (access.fixed()) {
        auto note = QString::fromStdString(get_text("webhook_access_fixed"));
        if (access.deployment_problem)
            note = QString::fromStdString(get_text("server_refused"))
                       .replace("{error}", QString::fromStdString(*access.problem));
        access_card.show_fixed(note);
    }
    if (language_problem)
        window.about_tab()->show_language_problem(*language_problem);
}

// A session that ends (SIGTERM, SIGHUP) or Ctrl-C in the terminal closes the window as its
// close button does, so the signal files go. The waiting thread is detached, like every
// background thread.
void close_on_stop_request(MainWindow& window)
{
#ifndef _WIN32
    static StopRequest stop;
    std::thread([w = &window] {
        stop.wait();
        QMetaObject::invokeMethod(
            w, [w] { w->close(); }, Qt::QueuedConnection);
    }).detach();
#else
    (void)window;
#endif
}

} // namespace

void TelegramViews::destroy()
{
    delete scan_tab.data();
    delete telegram_tab.data();
    delete login_strip.data();
}

TelegramViews add_telegram_views(MainWindow& window, TelegramService& telegram, ScanService& scan,
                                 MessageBoxes& boxes, int reconnect_delay_ms)
{
    TelegramViews views;
    QPointer<TelegramLoginStrip> strip;
    if (telegram.available()) {
        strip = new TelegramLoginStrip(telegram.session(), telegram.inputs(),
                                       QString::fromStdString(telegram.config().phone()), boxes,
                                       window.tg_login_container(), reconnect_delay_ms);
        window.tg_login_container()->layout()->addWidget(strip);
        views.login_strip = strip.data();
    }
    // The scanner's status shows in the strip's status line.
    views.scan_tab = new ScanTab(
        scan, boxes,
        [strip](const StatusLine& line) {
            if (strip)
                strip->set_status(line);
        },
        window.tab_frame(1));
    window.tab_frame(1)->layout()->addWidget(views.scan_tab);
    if (telegram.available())
        views.telegram_tab = new TelegramTab(
            telegram.directory(), telegram.forwarder(), telegram.inputs(),
            TelegramTabStart{telegram.config().forward_enabled(),
                             QString::fromStdString(telegram.config().msg_template()),
                             QString::fromStdString(telegram.config().problem().value_or(""))},
            [&telegram] { return telegram._save_tg_config(); }, window.tab_frame(2));
    else
        views.telegram_tab = create_telegram_unavailable_notice(window.tab_frame(2));
    window.tab_frame(2)->layout()->addWidget(views.telegram_tab);
    return views;
}

void set_application_look()
{
    // The same flat widget style on every platform.
    QApplication::setStyle("Fusion");
    QApplication::setFont(ui_font(9));
}

WindowParts fill_window(MainWindow& window, SignalHub& hub, ConsoleLog& console, AppLogger& logger,
                        NoticeSettings notices)
{
    WindowParts parts;
    parts.notifier = add_notifier(window, std::move(notices));
    // Before the other close hooks, as the signal files are the Expert Advisors' to lose.
    window.add_close_hook([&hub] { hub.cleanup_signal_files(); });
    add_server_card(window, hub, parts);
    parts.terminals = new TerminalsCard(hub.terminals(), hub.terminal_control(), hub.scanner(),
                                        hub.settings().folders.appdata, console, logger,
                                        window.message_boxes(), window.terminals_slot());
    window.terminals_slot()->layout()->addWidget(parts.terminals);
    parts.telegram = add_telegram_views(window, hub.telegram(), hub.scan(), window.message_boxes());
    add_alerts_card(window, hub, console, parts);
    notice_forward_failures(window, hub, *parts.notifier);
    if (hub.settings().history.enabled())
        add_history(window, hub, *parts.alerts);
    // Loads the saved slaves before their tab shows them; the first scan follows shortly.
    hub.start();
    add_multi_account_tab(window, hub, parts);
    return parts;
}

int run_gui(int argc, char** argv, const CommandLine& cmd,
            const std::optional<std::string>& language_problem)
{
    declare_dpi_awareness();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velquor");
    set_application_look();

    static ConsoleLog console(std::cout);
    auto& logger = app_logger();
    // The webhook card keeps the token and the allowed sources in the working folder.
    auto start = build_hub_settings(StartMode::Window, cmd, load_deployment_settings());
    report_refusals(start, console);
    // Never destroyed, see main.
    auto* hub = new SignalHub(std::move(start.hub), rate_limiter(), console, logger);
    auto* window = new MainWindow(window_options(start.deployment, *hub), console, logger);
    auto parts =
        fill_window(*window, *hub, console, logger, saved_notices(start.deployment, console));
    show_start_notes(*window, *parts.access, start.access, language_problem);
    if (cmd.port)
        parts.server->set_port(*cmd.port);
    window->place_on_screen();
    close_on_stop_request(*window);
    if (cmd.quit_when_shown)
        window->installEventFilter(new QuitWhenShown(window));
    window->show();

    const int code = app.exec();

    // The window's own clean-up ran while the server still took alerts: this one is last.
    // The Telegram views go once the cards hear nothing more, before the services they show.
    hub->shutdown([&telegram_views = parts.telegram] { telegram_views.destroy(); });
    return code;
}
