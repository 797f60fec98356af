#include "webhook/server_lifecycle.hpp"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/system/result.hpp>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/text.hpp"
#include "base/url_token.hpp"
#include "webhook/http_server.hpp"
#include "webhook/webhook_access.hpp"

struct ServerLifecycle::MonitorState
{
    std::atomic<bool> running{false};
    std::mutex wake_mutex; // guards generation
    std::condition_variable wake;
    unsigned generation = 0; // a new start makes older monitors quit
};

std::optional<int> parse_port(const std::string& text, std::string* error)
{
    const auto trimmed = text::trim(text);
    int value = 0;
    const auto [ptr, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (trimmed.empty() || ec != std::errc() || ptr != trimmed.data() + trimmed.size() ||
        value < 1 || value > 65535) {
        if (error)
            *error = "invalid port \"" + text + "\": expected a whole number from 1 to 65535";
        return std::nullopt;
    }
    return value;
}

ServerLifecycle::ServerLifecycle(HttpServer& server, const WebhookAccess& access,
                                 ConsoleLog& console, AppLogger& logger, LifecycleSettings settings)
    : server_(server)
    , access_(access)
    , console_(console)
    , logger_(logger)
    , settings_(std::move(settings))
    , monitor_(std::make_shared<MonitorState>())
{
}

ServerLifecycle::~ServerLifecycle()
{
    monitor_->running = false;
    monitor_->wake.notify_all();
}

bool ServerLifecycle::server_running() const { return monitor_->running.load(); }

namespace {

std::string webhook_path(const std::string& token)
{
    return token.empty() ? "/webhook" : "/webhook/" + token;
}

} // namespace

std::string ServerLifecycle::current_webhook_url() const
{
    std::lock_guard lock(origin_mutex_);
    return origin_.empty() ? std::string() : origin_ + webhook_path(access_.token());
}

std::string ServerLifecycle::make_origin(const std::string& address, int port,
                                         const CertificateInfo* tls) const
{
    // A verifying client checks the name, so an HTTPS address names the certificate's host.
    std::string host = settings_.public_host;
    if (host.empty() && tls)
        host = certificate_host(*tls);
    if (host.empty())
        host = address;
    return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port);
}

std::optional<std::string> ServerLifecycle::start_refusal() const
{
    if (settings_.refusal)
        return settings_.refusal;
    return access_.problem();
}

namespace {

// Why a start goes no further: refused, and told to the user where that was decided, or
// failed for a reason that start_server reports in one place.
class StartStop
{
public:
    StartStop() = default; // refused
    static StartStop refused() { return {}; }
    static StartStop failed(std::string reason)
    {
        StartStop stop;
        stop.failure_ = std::move(reason);
        return stop;
    }
    // Nothing for a refusal.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    std::optional<std::string> failure_;
};

template <class T> using StartStep = boost::system::result<T, StartStop>;

} // namespace

// One press of START: the steps in their order, each handing on what the next needs or
// saying why the start goes no further. Lives for one start_server call.
class ServerLifecycle::StartAttempt
{
public:
    StartAttempt(ServerLifecycle& lifecycle, ServerLifecycleView& view)
        : lifecycle_(lifecycle)
        , settings_(lifecycle.settings_)
        , view_(view)
    {
    }

    StartStep<void> run(const std::string& port_text);

private:
    StartStep<void> check_allowed();
    StartStep<void> check_online();
    StartStep<int> read_port(const std::string& text) const;
    StartStep<std::optional<LoadedTls>> load_certificate() const;
    int settle_port_80(int port);
    StartStep<std::string> find_address() const;
    StartStep<void> check_reachable(const std::string& address, int port,
                                    const CertificateInfo* certificate);
    StartStep<void> listen(int port, const std::optional<LoadedTls>& tls);
    void mark_running(int port, const std::string& origin, bool tls);

    ServerLifecycle& lifecycle_;
    const LifecycleSettings& settings_;
    ServerLifecycleView& view_;
};

StartStep<void> ServerLifecycle::StartAttempt::run(const std::string& port_text)
{
    if (auto allowed = check_allowed(); !allowed)
        return allowed;
    if (auto online = check_online(); !online)
        return online;
    const auto entered_port = read_port(port_text);
    if (!entered_port)
        return entered_port.error();
    const auto tls = load_certificate();
    if (!tls)
        return tls.error();
    const CertificateInfo* certificate = *tls ? &(*tls)->info : nullptr;
    const int port = settle_port_80(*entered_port);
    const auto address = find_address();
    if (!address)
        return address.error();
    if (auto reachable = check_reachable(*address, port, certificate); !reachable)
        return reachable;

    const auto origin = lifecycle_.make_origin(*address, port, certificate);
    lifecycle_.webhook_url_ = origin + webhook_path(lifecycle_.access_.token());
    view_.set_webhook_url(lifecycle_.webhook_url_);
    if (auto listening = listen(port, *tls); !listening)
        return listening;
    mark_running(port, origin, tls->has_value());
    return {};
}

StartStep<void> ServerLifecycle::StartAttempt::check_allowed()
{
    // Never serve with less protection than the settings ask for.
    const auto refusal = lifecycle_.start_refusal();
    if (!refusal)
        return {};
    lifecycle_.logger_.webhook_event("START_REFUSED", *refusal);
    view_.show_error("Error", "The server was not started: " + *refusal);
    return StartStop::refused();
}

StartStep<void> ServerLifecycle::StartAttempt::check_online()
{
    if (!check_internet_connection(settings_.probe, settings_.check_timeout)) {
        lifecycle_.logger_.connection_event("NO_INTERNET", "Internet connection not available");
        view_.show_error("Error", "No internet connection!");
        return StartStop::refused();
    }
    lifecycle_.logger_.connection_event("INTERNET_OK", "Internet connection verified");
    return {};
}

StartStep<int> ServerLifecycle::StartAttempt::read_port(const std::string& text) const
{
    std::string error;
    if (const auto port = parse_port(text, &error))
        return *port;
    return StartStop::failed(error);
}

StartStep<std::optional<LoadedTls>> ServerLifecycle::StartAttempt::load_certificate() const
{
    if (!settings_.tls.enabled())
        return std::optional<LoadedTls>();
    std::string error;
    if (auto tls = load_tls(settings_.tls, &error))
        return tls;
    return StartStop::failed(error);
}

int ServerLifecycle::StartAttempt::settle_port_80(int port)
{
    if (port != 80 || settings_.is_admin)
        return port;
    lifecycle_.logger_.webhook_event("PORT_WARNING", "Port 80 requires admin rights");
    const bool keep = view_.confirm_port_80(
        "Port 80 Warning", "Port 80 requires Administrator rights!\n\nDo you want to:\n"
                           "- YES: Try port 80 (may fail)\n"
                           "- NO: Switch to port 8080 (recommended)");
    if (keep)
        return port;
    view_.set_port(8080);
    return 8080;
}

StartStep<std::string> ServerLifecycle::StartAttempt::find_address() const
{
    std::string error;
    if (auto address = outward_address(settings_.probe, &error))
        return std::move(*address);
    return StartStop::failed(error);
}

StartStep<void> ServerLifecycle::StartAttempt::check_reachable(const std::string& address, int port,
                                                               const CertificateInfo* certificate)
{
    lifecycle_.address_private_ = is_local_ip(address);
    if (!lifecycle_.address_private_)
        return {};
    auto& console = lifecycle_.console_;
    lifecycle_.logger_.webhook_event("LOCAL_IP_ERROR", "Local IP detected: " + address);
    if (settings_.allow_private) {
        console.log_message("⚠️ Local IP " + address +
                                " detected; starting anyway because private addresses "
                                "are allowed. TradingView cannot reach this URL.",
                            "WARNING");
        return {};
    }
    view_.show_error("Local IP Error",
                     "⚠️ Detected Local IP: " + address +
                         "\n\nTradingView cannot send alerts to local IP addresses.\n\n"
                         "Solutions:\n• Use port forwarding on your router\n"
                         "• Use a VPN with public IP\n• Use a cloud server (VPS)\n"
                         "• Use ngrok or similar tunneling service");
    lifecycle_.webhook_url_ = lifecycle_.make_origin(address, port, certificate) +
                              webhook_path(lifecycle_.access_.token()) +
                              " (LOCAL - NOT ACCESSIBLE)";
    view_.set_webhook_url(lifecycle_.webhook_url_);
    view_.show_local_ip_status("⚠️ Local IP - Not accessible from Internet");
    console.log_message("⚠️ Error: Local IP " + address +
                            " detected. TradingView cannot reach this URL.",
                        "ERROR");
    return StartStop::refused();
}

StartStep<void> ServerLifecycle::StartAttempt::listen(int port, const std::optional<LoadedTls>& tls)
{
    std::string error;
    if (lifecycle_.server_.start("0.0.0.0", static_cast<std::uint16_t>(port), &error,
                                 tls ? tls->context : nullptr))
        return {};
    return StartStop::failed(error);
}

void ServerLifecycle::StartAttempt::mark_running(int port, const std::string& origin, bool tls)
{
    lifecycle_.port_ = port;
    lifecycle_.serves_tls_ = tls;
    {
        std::lock_guard lock(lifecycle_.origin_mutex_);
        lifecycle_.origin_ = origin;
    }
    lifecycle_.monitor_->running = true;
    view_.server_started(port, lifecycle_.webhook_url_);
    // The secret stays out of the log and the console.
    const auto shown = hide_url_token(lifecycle_.webhook_url_);
    lifecycle_.logger_.webhook_event("SERVER_STARTED", "Webhook server started on " + shown);
    lifecycle_.console_.log_message("Server started: " + shown, "SUCCESS");
    lifecycle_.start_connection_monitor(view_);
    if (lifecycle_.after_start_)
        lifecycle_.after_start_();
}

bool ServerLifecycle::start_server(const std::string& port_text, ServerLifecycleView& view)
{
    std::optional<std::string> failure;
    try {
        const auto started = StartAttempt(*this, view).run(port_text);
        if (started)
            return true;
        failure = started.error().failure();
    } catch (const std::exception& e) {
        // No step throws on purpose; one that does (out of memory, say) fails the start.
        failure = e.what();
    }
    if (failure) {
        logger_.error("Failed to start webhook server: " + *failure);
        view.show_error("Error", "Failed to start server: " + *failure);
        console_.log_message("Error: " + *failure, "ERROR");
    }
    return false;
}

void ServerLifecycle::stop_server(ServerLifecycleView& view)
{
    logger_.webhook_event("SERVER_STOP", "Server stopped by user");
    monitor_->running = false;
    monitor_->wake.notify_all();
    server_.stop();
    view.server_stopped();
    console_.log_message("Server stopped", "INFO");
}

void ServerLifecycle::start_connection_monitor(ServerLifecycleView& view)
{
    unsigned generation = 0;
    {
        std::lock_guard lock(monitor_->wake_mutex);
        generation = ++monitor_->generation;
    }
    // The view outlives the process's useful life (window or headless runner); the
    // thread is detached so that closing never waits for it.
    std::thread([state = monitor_, generation, probe = settings_.probe,
                 timeout = settings_.check_timeout, interval = settings_.monitor_interval, &view,
                 &logger = logger_, port = port_] {
        bool online = true;
        const auto current = [&] {
            std::lock_guard lock(state->wake_mutex);
            return state->running.load() && state->generation == generation;
        };
        while (current()) {
            const bool now_online = check_internet_connection(probe, timeout);
            if (now_online != online && current()) {
                if (now_online)
                    logger.connection_event("RECONNECTED", "Internet connection restored");
                else
                    logger.connection_event("DISCONNECTED", "Internet connection lost");
                view.connectivity_changed(now_online, port);
                online = now_online;
            }
            std::unique_lock lock(state->wake_mutex);
            state->wake.wait_for(lock, interval, [&] {
                return !state->running.load() || state->generation != generation;
            });
        }
    }).detach();
}
