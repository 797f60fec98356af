/*
 * Joins the terminal list, the signal writer, the webhook service, the HTTP server and its
 * lifecycle into one object. A request passes from the server to the service, which holds the hub
 * and can log, write, count and forward through it. The observer and the two forwarders are
 * optional and can be changed while requests run, so a single mutex guards all three pointers.
 */
#include "shell/signal_hub.hpp"

#include "shell/app_logger.hpp"
#include "shell/console_log.hpp"
#include "shell/hub_observer.hpp"
#include "signal/alert_row.hpp"

// Describes a plain folder as a terminal, so that signals can be written there without a process
// behind it; the pid is therefore "0", and the folder also fills exe_path.
TerminalInfo terminal_for_files_dir(const std::string& files_dir)
{
    TerminalInfo terminal;
    terminal.exe_path = files_dir;
    terminal.platform = "MT5";
    terminal.pid = "0";
    terminal.files_path = files_dir;
    return terminal;
}

// Later initialisers read settings_, not the parameter, which has already been moved from.
SignalHub::SignalHub(HubSettings settings, RateLimiter& limiter, ConsoleLog& console,
                     AppLogger& logger, WallClock clock)
    : settings_(std::move(settings))
    , console_(console)
    , logger_(logger)
    , clock_(std::move(clock))
    , writer_(settings_.folders, terminals_, console_, logger_, clock_)
    , service_(*this, limiter, console_, logger_, clock_)
    , server_([this](const HttpRequest& request) { return service_.handle(request); },
              settings_.http_limits)
    , lifecycle_(server_, console_, logger_, settings_.lifecycle)
{
    for (const auto& dir : settings_.extra_files_dirs)
        extra_terminals_.push_back(terminal_for_files_dir(dir));
    terminals_.replace(extra_terminals_);
}

// Stops the server before the members are destroyed, because its handler calls service_ through
// this.
SignalHub::~SignalHub() { server_.stop(); }

void SignalHub::log_message(std::string_view message, std::string_view level)
{
    console_.log_message(message, level);
}

void SignalHub::log_alert_v3(const ParsedSignal& signal)
{
    const auto row = make_alert_row(signal, format_local(clock_(), "%H:%M:%S"));
    // Read once, so the log file and the console report the same number.
    const auto targets = std::to_string(terminals_.enabled_count());
    logger_.alert_event("ALERT_V3_RECEIVED",
                        "Type: " + row.type + ", Action: " + row.action + ", Symbol: " +
                            row.symbol + ", Lot: " + row.lot + ", Price: " + row.price +
                            ", SL: " + std::to_string(signal.sl) + ", TP: " +
                            std::to_string(signal.tp) + ", Targets: " + targets + " terminals");
    {
        // The lock is held during the call, so set_observer on another thread waits for it; once
        // that returns, the old observer is no longer in use here.
        std::lock_guard lock(hooks_mutex_);
        if (observer_)
            observer_->alert_logged(row);
    }
    console_.log_message("📥 Alert v3.1: [" + row.type + "] " + row.action + " " + row.symbol +
                             " Lot:" + row.lot + " Price:" + row.price + " SL:" + row.sl +
                             " TP:" + row.tp + " → " + targets + " terminals",
                         "ALERT");
}

int SignalHub::write_signal_v3(const ParsedSignal& signal) { return writer_.write_signal_v3(signal); }

void SignalHub::count_alert() { ++alert_count_; }

void SignalHub::forward_to_slaves(const std::string& message)
{
    std::shared_ptr<AlertForwarder> forwarder;
    {
        // Only the pointer is copied under the lock. A slow forward then holds up neither the
        // setters nor other alerts, and a replaced forwarder lives until its running call ends.
        std::lock_guard lock(hooks_mutex_);
        forwarder = slave_forwarder_;
    }
    if (forwarder)
        forwarder->forward(message);
}

void SignalHub::tg_forward_alert(const std::string& message)
{
    std::shared_ptr<AlertForwarder> forwarder;
    {
        std::lock_guard lock(hooks_mutex_);
        forwarder = telegram_forwarder_;
    }
    if (forwarder)
        forwarder->forward(message);
}

StatusFigures SignalHub::status_figures() const
{
    // Both counts come from one snapshot, so the enabled figure cannot exceed the found one if the
    // list changes meanwhile.
    const auto list = terminals_.snapshot();
    StatusFigures figures;
    figures.is_admin = settings_.lifecycle.is_admin;
    figures.alert_count = alert_count_.load();
    figures.terminals_found = static_cast<int>(list->size());
    for (const auto& t : *list)
        figures.terminals_enabled += t.enabled ? 1 : 0;
    return figures;
}

int SignalHub::cleanup_signal_files() { return writer_.cleanup_signal_files(); }

void SignalHub::set_observer(HubObserver* observer)
{
    std::lock_guard lock(hooks_mutex_);
    observer_ = observer;
}

// Takes ownership; null turns this forwarding off.
void SignalHub::set_slave_forwarder(std::unique_ptr<AlertForwarder> forwarder)
{
    std::lock_guard lock(hooks_mutex_);
    slave_forwarder_ = std::move(forwarder);
}

void SignalHub::set_telegram_forwarder(std::unique_ptr<AlertForwarder> forwarder)
{
    std::lock_guard lock(hooks_mutex_);
    telegram_forwarder_ = std::move(forwarder);
}
