#pragma once

#include "shell/local_time.hpp"
#include "signal/alert_forwarder.hpp"
#include "signal/feedback_monitor.hpp"
#include "signal/signal_file_writer.hpp"
#include "terminals/terminal_registry.hpp"
#include "terminals/terminal_scanner.hpp"
#include "webhook/http_server.hpp"
#include "webhook/server_lifecycle.hpp"
#include "webhook/webhook_host.hpp"
#include "webhook/webhook_service.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    // Process listing, MetaTrader 5 interface; APPDATA defaults to folders.appdata.
    ScanSources scan_sources;
};

// The application object: owns the core subsystems and wires them together. The window
// (when there is one) is a view of it and learns of changes through HubObserver.
class SignalHub : public WebhookHost
{
public:
    SignalHub(HubSettings settings, RateLimiter& limiter, ConsoleLog& console, AppLogger& logger,
              WallClock clock = system_now);
    ~SignalHub() override;
    SignalHub(const SignalHub&) = delete;
    SignalHub& operator=(const SignalHub&) = delete;

    // Any thread.
    void log_message(std::string_view message, std::string_view level = "INFO");

    // WebhookHost: called on request threads.
    std::string next_signal_id() override;
    void log_alert_v3(const ParsedSignal& signal) override;
    int write_signal_v3(const ParsedSignal& signal) override;
    void count_alert() override;
    const std::string& instance_id() const override { return instance_id_; }
    void forward_to_slaves(const std::string& message, const RelayChain& via) override;
    void tg_forward_alert(const std::string& message) override;
    StatusFigures status_figures() const override;

    int cleanup_signal_files();
    // At exit, window and headless alike: stops accepting, gives requests in flight up to
    // `grace` to finish, then removes the signal files for the last time; no signal is
    // written after it. Returns the number of files removed.
    int close_for_shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2));

    // Terminal discovery: starts a scan on a worker and returns at once. Any thread.
    void scan_running_terminals();

    // Execution feedback: the monitor starts with the first successful server start.
    void start_feedback_monitor();
    std::optional<FeedbackRecord> feedback_details(const std::string& signal_id) const;
    // Monitor thread: tells the window to show a report against its alert.
    void _update_alert_status(const std::string& signal_id, const std::string& status,
                              const std::string& short_message, const std::string& account,
                              const std::string& broker);
    // The core half of the alerts log's Clear: the count, reports and keys.
    void clear_alert_bookkeeping();

    long long alert_count() const { return alert_count_.load(); }
    void reset_alert_count() { alert_count_ = 0; }

    // The observer must outlive the hub or unhook with nullptr first.
    void set_observer(HubObserver* observer);
    void set_slave_forwarder(std::unique_ptr<AlertForwarder> forwarder);
    void set_telegram_forwarder(std::unique_ptr<AlertForwarder> forwarder);

    TerminalRegistry& terminals() { return terminals_; }
    const std::vector<TerminalInfo>& extra_terminals() const { return extra_terminals_; }
    TerminalScanner& scanner() { return scanner_; }
    FeedbackMonitor& feedback_monitor() { return feedback_; }
    WebhookService& service() { return service_; }
    HttpServer& http_server() { return server_; }
    ServerLifecycle& lifecycle() { return lifecycle_; }
    const HubSettings& settings() const { return settings_; }
    bool is_admin() const { return settings_.lifecycle.is_admin; }
    ConsoleLog& console() { return console_; }
    AppLogger& logger() { return logger_; }

private:
    void terminals_scanned();
    // Copies the forwarder out under the hooks lock, then forwards outside it.
    void forward_through(const std::shared_ptr<AlertForwarder>& slot, const std::string& message,
                         const RelayChain& via);

    HubSettings settings_;
    ConsoleLog& console_;
    AppLogger& logger_;
    WallClock clock_;
    // Made afresh at each start: two instances, even in one folder, never share it.
    const std::string instance_id_ = make_instance_id();

    std::vector<TerminalInfo> extra_terminals_;
    TerminalRegistry terminals_;
    SignalFileWriter writer_;
    WebhookService service_;
    HttpServer server_;
    ServerLifecycle lifecycle_;

    std::atomic<long long> alert_count_{0};

    std::mutex hooks_mutex_; // guards observer_ and the forwarders
    HubObserver* observer_ = nullptr;
    std::shared_ptr<AlertForwarder> slave_forwarder_;
    std::shared_ptr<AlertForwarder> telegram_forwarder_;

    // Last, so that they stop before anything their threads use goes away.
    FeedbackMonitor feedback_;
    TerminalScanner scanner_;
};

// A terminal record for a Files folder named on the command line.
TerminalInfo terminal_for_files_dir(const std::string& files_dir);
