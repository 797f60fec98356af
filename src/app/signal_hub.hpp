#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/calls_in_flight.hpp"
#include "base/local_time.hpp"
#include "history/history_writer.hpp"
#include "relay/slave_relay.hpp"
#include "scanner/scan_service.hpp"
#include "signal/alert_forwarder.hpp"
#include "signal/alert_log.hpp"
#include "signal/feedback_monitor.hpp"
#include "signal/signal_file_writer.hpp"
#include "telegram/telegram_service.hpp"
#include "terminals/terminal_control.hpp"
#include "terminals/terminal_registry.hpp"
#include "terminals/terminal_scanner.hpp"
#include "webhook/http_server.hpp"
#include "webhook/server_lifecycle.hpp"
#include "webhook/webhook_access.hpp"
#include "webhook/webhook_host.hpp"
#include "webhook/webhook_service.hpp"

class AppLogger;
class ConsoleLog;
class HubObserver;
class RateLimiter;

struct HubSettings
{
    SignalFolders folders = process_signal_folders();
    LifecycleSettings lifecycle;
    // Terminal Files folders given on the command line; kept across scans.
    std::vector<std::string> extra_files_dirs;
    HttpServerLimits http_limits;
    // The secret of the address and the allowed sources; changeable while running.
    AccessSettings access;
    // Why the access settings file could not be read: the server keeps from starting until
    // the webhook card sets valid settings.
    std::optional<std::string> access_problem;
    // Process listing, MetaTrader 5 interface; APPDATA defaults to folders.appdata.
    ScanSources scan_sources;
    SlaveRelaySettings relay;
    // Without a tab to edit them, the relay's rows are the saved slaves as loaded.
    bool relay_rows_from_records = false;
    // start() schedules the first terminal scan after first_scan_delay, then a quiet rescan
    // every rescan_interval; zero: none (the window has its Refresh button).
    std::chrono::milliseconds first_scan_delay{500};
    std::chrono::milliseconds rescan_interval{0};
    // Feedback reports kept when no alerts log clears them; zero: no bound.
    std::size_t feedback_keep = 0;
    // The library (nothing: Telegram is unavailable) and the folder of the Telegram and
    // scanner settings files and the session.
    TelegramServiceSettings telegram;
    // Without a window: start() reconnects the saved session, so alerts are forwarded with
    // the saved switch, template and choice, and with scan_at_start the saved scan rules and
    // choice are applied as APPLY would.
    bool telegram_at_start = false;
    bool scan_at_start = false;
    bool scan_all_chats = false; // with scan_at_start: every chat, whatever is chosen
    // The alert history; off unless the start-up turns it on, so that a hub built by a test
    // writes no file of its own.
    HistorySettings history = [] {
        HistorySettings off;
        off.days = 0;
        return off;
    }();
};

// The application object and the one composition root: owns every core subsystem and
// wires them together, for the window and the headless server alike. Views take the small
// objects they show; HubObserver tells whoever fills the window's slots what changed.
class SignalHub : public WebhookHost
{
public:
    SignalHub(HubSettings settings, RateLimiter& limiter, ConsoleLog& console, AppLogger& logger,
              WallClock clock = system_now);
    ~SignalHub() override;
    SignalHub(const SignalHub&) = delete;
    SignalHub& operator=(const SignalHub&) = delete;

    // Once, after the observer is set and before any view of the relay is built: opens the
    // alert history, loads the saved slaves and schedules the first terminal scan (and the
    // rescans, if any); starts Telegram and the scanner as the settings ask.
    void start();
    // At exit, window (on its UI thread) and headless alike: close_for_shutdown,
    // TelegramService::shutdown, the observer unhooked, `drop_views` (the caller's views of
    // Telegram and the scanner, which must go before the services they show), close_telegram
    // and the log record "APPLICATION SHUTDOWN complete". A step that fails is told in one
    // console line and the next one runs; never throws. A second call does nothing.
    void shutdown(const std::function<void()>& drop_views = {});
    // At exit, after close_for_shutdown, TelegramService::shutdown and the destruction of
    // every view of them: the scanner goes, then the Telegram service. Waits for forwards
    // in flight; telegram() and scan() are gone after it. The destructor does it too.
    void close_telegram();

    // Any thread.
    void log_message(std::string_view message, std::string_view level = "INFO");

    // WebhookHost: called on request threads.
    std::string next_signal_id() override;
    void log_alert_v3(const ParsedSignal& signal, const AlertOrigin& origin) override;
    int write_signal_v3(const ParsedSignal& signal) override;
    void count_alert() override;
    const std::string& instance_id() const override { return instance_id_; }
    int forward_to_slaves(const std::string& message, const RelayChain& via) override;
    int tg_forward_alert(const std::string& message) override;
    void alert_passed_on(const std::string& signal_id, int relayed, int forwarded) override;
    StatusFigures status_figures() const override;

    int cleanup_signal_files();
    // At exit, window and headless alike: stops accepting, gives requests in flight up to
    // `grace` to finish, then removes the signal files for the last time; no signal is
    // written after it. Then the alert history writes what it holds (for up to
    // HISTORY_CLOSE_LIMIT) and closes. Returns the number of files removed.
    int close_for_shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2));
    static constexpr std::chrono::milliseconds HISTORY_CLOSE_LIMIT{2000};

    // Terminal discovery: starts a scan on a worker and returns at once. Any thread.
    void scan_running_terminals();

    // Execution feedback: the monitor starts with the first successful server start.
    void start_feedback_monitor();
    std::optional<FeedbackRecord> feedback_details(const std::string& signal_id) const;
    // Monitor thread: tells the window to show a report against its alert.
    void _update_alert_status(const std::string& signal_id, const std::string& status,
                              const std::string& short_message, const std::string& account,
                              const std::string& broker);
    long long alert_count() const { return alert_log_.count(); }

    // The observer must outlive the hub or unhook with nullptr first. Observers are called
    // outside every lock of the hub, so they may call back into it; setting waits for the
    // calls in flight to end, so it must not be done from inside one.
    void set_observer(HubObserver* observer);
    void set_slave_forwarder(std::unique_ptr<AlertForwarder> forwarder);
    void set_telegram_forwarder(std::unique_ptr<AlertForwarder> forwarder);

    TerminalRegistry& terminals() { return terminals_; }
    TerminalControl& terminal_control() { return terminal_control_; }
    AlertLog& alert_log() { return alert_log_; }
    // Records go to it from any thread; the window's alerts table reads beside it.
    HistoryWriter& history() { return *history_; }
    SlaveRelay& relay() { return *relay_; }
    TelegramService& telegram() { return *telegram_; }
    ScanService& scan() { return *scan_; }
    const std::vector<TerminalInfo>& extra_terminals() const { return extra_terminals_; }
    TerminalScanner& scanner() { return scanner_; }
    FeedbackMonitor& feedback_monitor() { return feedback_; }
    WebhookService& service() { return service_; }
    HttpServer& http_server() { return server_; }
    WebhookAccess& access() { return access_; }
    ServerLifecycle& lifecycle() { return lifecycle_; }
    const HubSettings& settings() const { return settings_; }
    bool is_admin() const { return settings_.lifecycle.is_admin; }
    ConsoleLog& console() { return console_; }
    AppLogger& logger() { return logger_; }

private:
    void terminals_scanned();
    // Calls the observer, if any, outside hooks_mutex_.
    template <class Call> void notify(Call call);
    // Copies the forwarder out under the hooks lock, then forwards outside it.
    int forward_through(const std::shared_ptr<AlertForwarder>& slot, const std::string& message,
                        const RelayChain& via);
    // Writer thread: the console line, and the window's notice.
    void history_problem(const HistoryProblem& problem);

    HubSettings settings_;
    std::atomic<bool> shutdown_started_{false}; // by the first shutdown()
    ConsoleLog& console_;
    AppLogger& logger_;
    WallClock clock_;
    // Made afresh at each start: two instances, even in one folder, never share it.
    const std::string instance_id_ = make_instance_id();

    // Built in this order, torn down in reverse.
    std::vector<TerminalInfo> extra_terminals_;
    TerminalRegistry terminals_;
    TerminalControl terminal_control_;
    SignalFileWriter writer_;
    // Before everything that hands it records; closed at the top of the destructor.
    std::unique_ptr<HistoryWriter> history_;
    WebhookAccess access_;
    WebhookService service_;
    HttpServer server_;
    ServerLifecycle lifecycle_;
    std::shared_ptr<SlaveRelay> relay_;
    // Gone at the top of the destructor (or by close_telegram), scanner first, before the
    // server and the monitors go.
    std::unique_ptr<TelegramService> telegram_;
    std::unique_ptr<ScanService> scan_;

    std::mutex hooks_mutex_; // guards observer_, the calls in flight and the forwarders
    HubObserver* observer_ = nullptr;
    CallsInFlight observer_calls_{hooks_mutex_}; // made outside the lock
    CallsInFlight forward_calls_{hooks_mutex_};  // made outside the lock
    std::shared_ptr<AlertForwarder> slave_forwarder_;
    std::shared_ptr<AlertForwarder> telegram_forwarder_;

    // Last, so that they stop before anything their threads use goes away.
    FeedbackMonitor feedback_;
    AlertLog alert_log_{feedback_};
    TerminalScanner scanner_;
};

// A terminal record for a Files folder named on the command line.
TerminalInfo terminal_for_files_dir(const std::string& files_dir);
