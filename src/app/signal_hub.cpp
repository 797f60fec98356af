#include "app/signal_hub.hpp"

#include <optional>

#include "app/hub_observer.hpp"
#include "app/shutdown_steps.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/text.hpp"
#include "signal/alert_row.hpp"
#include "telegram/td_json_library.hpp"

TerminalInfo terminal_for_files_dir(const std::string& files_dir)
{
    TerminalInfo terminal;
    terminal.exe_path = files_dir;
    terminal.platform = "MT5";
    terminal.pid = "0";
    terminal.files_path = files_dir;
    return terminal;
}

namespace {

TerminalList extra_files_terminals(const HubSettings& settings)
{
    TerminalList list;
    for (const auto& dir : settings.extra_files_dirs)
        list.push_back(terminal_for_files_dir(dir));
    return list;
}

bool telegram_ids_configured(const TelegramServiceSettings& telegram)
{
    const auto id = text::trim(telegram.api_id);
    return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos &&
           id.find_first_not_of('0') != std::string_view::npos &&
           !text::trim(telegram.api_hash).empty();
}

// The server asks the access settings about every new peer.
HttpServerLimits with_source_check(HttpServerLimits limits, const WebhookAccess& access)
{
    limits.admit_source = [&access](const std::string& address) {
        return access.source_allowed(address);
    };
    return limits;
}

// While the signal files go to a fast disk an alert is handled on an I/O thread: the
// hand-off to a handler thread and back cost more than all its writes. Only alerts, which
// wait for the writer anyway: a ping never waits behind one.
HttpServerLimits with_quick_handlers(HttpServerLimits limits, const SignalFileWriter& writer)
{
    limits.run_inline = [&writer](const HttpRequest& request) {
        return request.path.starts_with("/webhook") && writer.writes_quick();
    };
    return limits;
}

ScanSources scan_sources_for(const HubSettings& settings)
{
    auto sources = settings.scan_sources;
    if (!sources.appdata)
        sources.appdata = settings.folders.appdata;
    return sources;
}

} // namespace

SignalHub::SignalHub(HubSettings settings, RateLimiter& limiter, ConsoleLog& console,
                     AppLogger& logger, WallClock clock)
    : settings_(std::move(settings))
    , console_(console)
    , logger_(logger)
    , clock_(std::move(clock))
    , terminal_control_(terminals_, console_, logger_)
    , writer_(settings_.folders, terminals_, console_, logger_, clock_)
    , history_(std::make_unique<HistoryWriter>(
          settings_.history, [this](const HistoryProblem& p) { history_problem(p); }, clock_))
    , access_(settings_.access)
    , service_(*this, limiter, access_, console_, logger_, clock_)
    , server_([this](const HttpRequest& request) { return service_.handle(request); },
              with_quick_handlers(with_source_check(settings_.http_limits, access_), writer_))
    , lifecycle_(server_, access_, console_, logger_, settings_.lifecycle)
    , relay_(std::make_shared<SlaveRelay>(settings_.relay, console_))
    , slave_forwarder_(relay_)
    , feedback_(
          settings_.folders, terminals_, console_,
          [this](const FeedbackRecord& r) {
              history_->add_report({0, r.signal_id, r.account, r.broker, r.status, r.short_message,
                                    r.detail, r.ea_time, epoch_milliseconds(clock_())});
              _update_alert_status(r.signal_id, r.status, r.short_message, r.account, r.broker);
          },
          clock_)
    , scanner_(terminals_, console_, logger_, scan_sources_for(settings_),
               extra_files_terminals(settings_), [this] { terminals_scanned(); })
{
    if (settings_.access_problem)
        access_.hold_closed(*settings_.access_problem);
    extra_terminals_ = extra_files_terminals(settings_);
    terminals_.replace(extra_terminals_);
    lifecycle_.set_after_start([this] { start_feedback_monitor(); });

    telegram_ = std::make_unique<TelegramService>(settings_.telegram, console_);
    if (!telegram_->available())
        console_.log_message(telegram_unavailable_notice(telegram_->unavailable_reason()),
                             "WARNING");
    else if (!telegram_ids_configured(settings_.telegram))
        // Otherwise the only trace is a status line that the scan tab overwrites in 3 s.
        console_.log_message("⚠️ Telegram API id and hash are not configured (telegram_api_id "
                             "and telegram_api_hash in zorq_deployment.json, or "
                             "VELQUOR_TG_API_ID and VELQUOR_TG_API_HASH): login will fail",
                             "WARNING");
    // A scanned message makes a pending row like a webhook alert's; it is neither relayed
    // nor forwarded.
    scan_ = std::make_unique<ScanService>(
        *telegram_, *this, console_, settings_.telegram.working_dir / TG_SCAN_CONFIG_FILE,
        [this](const ParsedSignal& signal, const AlertOrigin& origin) {
            log_alert_v3(signal, origin);
        });
    set_telegram_forwarder(telegram_->alert_forwarder());
}

SignalHub::~SignalHub()
{
    close_telegram();
    server_.stop();
    // Its thread may call back into the hub: it goes while the rest is whole.
    history_.reset();
}

void SignalHub::close_telegram()
{
    {
        std::unique_lock lock(hooks_mutex_);
        telegram_forwarder_.reset();
        // A request thread may be inside the service's forwarder right now.
        forward_calls_.wait_until_idle(lock);
    }
    scan_.reset();
    telegram_.reset();
}

void SignalHub::shutdown(const std::function<void()>& drop_views)
{
    if (shutdown_started_.exchange(true))
        return;
    const ShutdownStep steps[] = {
        // The one clean-up: the writer is closed with it, so no signal file comes back after.
        {"closing the server and the signal files", [this] { close_for_shutdown(); }},
        // The loop stops before anything it reports to goes.
        {"stopping Telegram", [this] { telegram_->shutdown(); }},
        {"unhooking the observer", [this] { set_observer(nullptr); }},
        {"closing the views", drop_views},
        {"closing Telegram", [this] { close_telegram(); }},
    };
    run_shutdown_steps(steps, console_);
    logger_.info("APPLICATION SHUTDOWN complete");
}

void SignalHub::start()
{
    history_->start();
    // A write killed between its temporary and its rename leaves the temporary behind.
    writer_.remove_stale_temporaries();
    relay_->_load_multi_account_config();
    if (settings_.relay_rows_from_records)
        relay_->use_records_as_rows();
    if (settings_.feedback_keep > 0)
        feedback_.keep_newest(settings_.feedback_keep);
    scanner_.start_periodic_scans(settings_.first_scan_delay, settings_.rescan_interval);
    // The scanner first: its saved choice must be in place when the reconnect ends.
    if (settings_.scan_at_start) {
        scan_->set_scan_all_chats(settings_.scan_all_chats);
        scan_->start_headless();
    }
    if (settings_.telegram_at_start)
        telegram_->start_headless(settings_.scan_at_start);
}

template <class Call> void SignalHub::notify(Call call)
{
    HubObserver* observer = nullptr;
    std::optional<CallsInFlight::Ticket> ticket;
    {
        std::lock_guard lock(hooks_mutex_);
        observer = observer_;
        if (!observer)
            return;
        ticket.emplace(observer_calls_.enter_locked());
    }
    call(*observer);
}

void SignalHub::log_message(std::string_view message, std::string_view level)
{
    console_.log_message(message, level);
}

void SignalHub::log_alert_v3(const ParsedSignal& signal, const AlertOrigin& origin)
{
    const auto received_ms = epoch_milliseconds(clock_());
    history_->add_alert(make_alert_record(signal, origin, received_ms));
    const auto row = make_alert_row(signal, origin, received_ms);
    const auto targets = std::to_string(terminals_.enabled_count());
    // The comments and the symbol are the alert's own text.
    const auto action = text::escape_outside(row.action);
    const auto symbol = text::escape_outside(row.symbol);
    logger_.alert_event(
        "ALERT_V3_RECEIVED",
        "Type: " + row.type + ", Action: " + action + ", Symbol: " + symbol + ", Lot: " + row.lot +
            ", Price: " + row.price + ", SL: " + std::to_string(signal.sl) +
            ", TP: " + std::to_string(signal.tp) + ", Targets: " + targets + " terminals");
    notify([&row](HubObserver& observer) { observer.alert_logged(row); });
    console_.log_message("📥 Alert v3.1: [" + row.type + "] " + action + " " + symbol +
                             " Lot:" + row.lot + " Price:" + row.price + " SL:" + row.sl +
                             " TP:" + row.tp + " → " + targets + " terminals",
                         "ALERT");
}

std::string SignalHub::next_signal_id() { return writer_.next_signal_id(); }

int SignalHub::write_signal_v3(const ParsedSignal& signal)
{
    const int count = writer_.write_signal_v3(signal);
    if (signal._signal_id)
        history_->set_counts({*signal._signal_id, count, std::nullopt, std::nullopt});
    notify([&](HubObserver& observer) { observer.signal_written(signal.signal_id(), count); });
    return count;
}

void SignalHub::count_alert() { alert_log_.count_alert(); }

int SignalHub::forward_through(const std::shared_ptr<AlertForwarder>& slot,
                               const std::string& message, const RelayChain& via)
{
    std::shared_ptr<AlertForwarder> forwarder;
    std::optional<CallsInFlight::Ticket> ticket;
    {
        std::lock_guard lock(hooks_mutex_);
        forwarder = slot;
        if (!forwarder)
            return 0;
        ticket.emplace(forward_calls_.enter_locked());
    }
    return forwarder->forward(message, via);
}

int SignalHub::forward_to_slaves(const std::string& message, const RelayChain& via)
{
    return forward_through(slave_forwarder_, message, via.with(instance_id_));
}

int SignalHub::tg_forward_alert(const std::string& message)
{
    return forward_through(telegram_forwarder_, message, RelayChain{});
}

void SignalHub::alert_passed_on(const std::string& signal_id, int relayed, int forwarded)
{
    history_->set_counts({signal_id, std::nullopt, relayed, forwarded});
}

void SignalHub::history_problem(const HistoryProblem& problem)
{
    console_.log_message(problem.text,
                         problem.kind == HistoryProblem::Kind::Recovered ? "SUCCESS" : "WARNING");
    notify([&problem](HubObserver& observer) { observer.history_problem(problem); });
}

StatusFigures SignalHub::status_figures() const
{
    const auto list = terminals_.snapshot();
    StatusFigures figures;
    figures.is_admin = settings_.lifecycle.is_admin;
    figures.alert_count = alert_log_.count();
    figures.terminals_found = static_cast<int>(list->size());
    for (const auto& t : *list)
        figures.terminals_enabled += t.enabled ? 1 : 0;
    // Only reachable with the token, so the full address may be shown, ready to paste.
    if (!access_.token().empty() || lifecycle_.serves_tls())
        if (const auto url = lifecycle_.current_webhook_url(); !url.empty())
            figures.webhook_endpoint = "POST " + url;
    return figures;
}

int SignalHub::cleanup_signal_files() { return writer_.cleanup_signal_files(); }

int SignalHub::close_for_shutdown(std::chrono::milliseconds grace)
{
    server_.stop();
    if (!server_.wait_for_requests(grace))
        logger_.warning("Requests still in progress at shutdown; their signals are not written");
    const int removed = writer_.close_signal_files();
    if (!history_->close(HISTORY_CLOSE_LIMIT))
        logger_.warning("The alert history was still writing at shutdown; the records it held "
                        "may be lost");
    return removed;
}

void SignalHub::scan_running_terminals() { scanner_.scan_running_terminals(); }

void SignalHub::terminals_scanned()
{
    notify([](HubObserver& observer) { observer.terminals_scanned(); });
}

void SignalHub::start_feedback_monitor() { feedback_.start_feedback_monitor(); }

std::optional<FeedbackRecord> SignalHub::feedback_details(const std::string& signal_id) const
{
    return feedback_.feedback_details(signal_id);
}

void SignalHub::_update_alert_status(const std::string& signal_id, const std::string& status,
                                     const std::string& short_message, const std::string& account,
                                     const std::string& broker)
{
    notify([&](HubObserver& observer) {
        observer.feedback_received(signal_id, status, short_message, account, broker);
    });
}

void SignalHub::set_observer(HubObserver* observer)
{
    std::unique_lock lock(hooks_mutex_);
    observer_ = observer;
    // The old observer may be on its way out: no call into it may still be running.
    observer_calls_.wait_until_idle(lock);
}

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
