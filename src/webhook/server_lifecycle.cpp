#include "webhook/server_lifecycle.hpp"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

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

bool ServerLifecycle::start_server(const std::string& port_text, ServerLifecycleView& view)
{
    try {
        // Never serve with less protection than the settings ask for.
        if (const auto refusal = start_refusal()) {
            logger_.webhook_event("START_REFUSED", *refusal);
            view.show_error("Error", "The server was not started: " + *refusal);
            return false;
        }
        if (!check_internet_connection(settings_.probe, settings_.check_timeout)) {
            logger_.connection_event("NO_INTERNET", "Internet connection not available");
            view.show_error("Error", "No internet connection!");
            return false;
        }
        logger_.connection_event("INTERNET_OK", "Internet connection verified");

        std::string error;
        const auto parsed = parse_port(port_text, &error);
        if (!parsed)
            throw std::runtime_error(error);
        int port = *parsed;

        std::optional<LoadedTls> tls;
        if (settings_.tls.enabled()) {
            tls = load_tls(settings_.tls, &error);
            if (!tls)
                throw std::runtime_error(error);
        }
        const CertificateInfo* certificate = tls ? &tls->info : nullptr;

        if (port == 80 && !settings_.is_admin) {
            logger_.webhook_event("PORT_WARNING", "Port 80 requires admin rights");
            const bool keep = view.confirm_port_80(
                "Port 80 Warning", "Port 80 requires Administrator rights!\n\nDo you want to:\n"
                                   "- YES: Try port 80 (may fail)\n"
                                   "- NO: Switch to port 8080 (recommended)");
            if (!keep) {
                port = 8080;
                view.set_port(port);
            }
        }

        const auto address = outward_address(settings_.probe, &error);
        if (!address)
            throw std::runtime_error(error);

        address_private_ = is_local_ip(*address);
        if (address_private_) {
            logger_.webhook_event("LOCAL_IP_ERROR", "Local IP detected: " + *address);
            if (!settings_.allow_private) {
                view.show_error("Local IP Error",
                                "⚠️ Detected Local IP: " + *address +
                                    "\n\nTradingView cannot send alerts to local IP addresses.\n\n"
                                    "Solutions:\n• Use port forwarding on your router\n"
                                    "• Use a VPN with public IP\n• Use a cloud server (VPS)\n"
                                    "• Use ngrok or similar tunneling service");
                webhook_url_ = make_origin(*address, port, certificate) +
                               webhook_path(access_.token()) + " (LOCAL - NOT ACCESSIBLE)";
                view.set_webhook_url(webhook_url_);
                view.show_local_ip_status("⚠️ Local IP - Not accessible from Internet");
                console_.log_message("⚠️ Error: Local IP " + *address +
                                         " detected. TradingView cannot reach this URL.",
                                     "ERROR");
                return false;
            }
            console_.log_message("⚠️ Local IP " + *address +
                                     " detected; starting anyway because private addresses "
                                     "are allowed. TradingView cannot reach this URL.",
                                 "WARNING");
        }

        const auto origin = make_origin(*address, port, certificate);
        webhook_url_ = origin + webhook_path(access_.token());
        view.set_webhook_url(webhook_url_);

        if (!server_.start("0.0.0.0", static_cast<std::uint16_t>(port), &error,
                           tls ? tls->context : nullptr))
            throw std::runtime_error(error);

        port_ = port;
        serves_tls_ = tls.has_value();
        {
            std::lock_guard lock(origin_mutex_);
            origin_ = origin;
        }
        monitor_->running = true;
        view.server_started(port, webhook_url_);
        // The secret stays out of the log and the console.
        const auto shown = hide_url_token(webhook_url_);
        logger_.webhook_event("SERVER_STARTED", "Webhook server started on " + shown);
        console_.log_message("Server started: " + shown, "SUCCESS");
        start_connection_monitor(view);
        if (after_start_)
            after_start_();
        return true;
    } catch (const std::exception& e) {
        logger_.error(std::string("Failed to start webhook server: ") + e.what());
        view.show_error("Error", std::string("Failed to start server: ") + e.what());
        console_.log_message(std::string("Error: ") + e.what(), "ERROR");
        return false;
    }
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
