#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "webhook/connectivity.hpp"
#include "webhook/tls_certificate.hpp"

class AppLogger;
class ConsoleLog;
class HttpServer;
class WebhookAccess;

// How the start and stop steps reach the user: dialogs in the window, printed lines in
// the headless server. Called on the thread that calls start/stop, except
// connectivity_changed, which the connection monitor calls from its own thread.
class ServerLifecycleView
{
public:
    virtual ~ServerLifecycleView() = default;

    // "Port 80 requires Administrator rights!" question; true keeps port 80.
    virtual bool confirm_port_80(const std::string& title, const std::string& text) = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    virtual void set_port(int port) = 0;
    virtual void set_webhook_url(const std::string& url) = 0;
    // The private-address refusal: the red status line.
    virtual void show_local_ip_status(const std::string& text) = 0;
    virtual void server_started(int port, const std::string& url) = 0;
    virtual void server_stopped() = 0;
    // Monitor thread. The view applies it only while the server still runs.
    virtual void connectivity_changed(bool online, int port) = 0;
};

struct LifecycleSettings
{
    ProbeAddress probe;
    bool allow_private = false; // start even when the outward address is private
    bool is_admin = false;
    std::chrono::milliseconds check_timeout{3000};
    std::chrono::milliseconds monitor_interval{5000};
    TlsFiles tls;            // set: the server speaks HTTPS
    std::string public_host; // the host name for the shown URL; empty: from the certificate
    // Set when a settings file that guards access could not be read: no start then.
    std::optional<std::string> refusal;
};

// Starting and stopping the webhook server with its connectivity checks, and the
// connection monitor while it runs. start/stop from one thread (the UI thread).
class ServerLifecycle
{
public:
    // The shown URL carries the access's token while one is required.
    ServerLifecycle(HttpServer& server, const WebhookAccess& access, ConsoleLog& console,
                    AppLogger& logger, LifecycleSettings settings);
    ~ServerLifecycle();

    // Runs the start steps in order; false when the start was refused or failed.
    bool start_server(const std::string& port_text, ServerLifecycleView& view);
    void stop_server(ServerLifecycleView& view);

    bool server_running() const;
    // Why a start would be refused before it tries anything (a broken settings file, access
    // settings that are not valid); nothing when it may start.
    std::optional<std::string> start_refusal() const;
    // The part of it that no card can change: a settings file read at start.
    const std::optional<std::string>& settings_refusal() const { return settings_.refusal; }
    int port() const { return port_; }
    std::string webhook_url() const { return webhook_url_; }
    // The address of the last successful start with the token required now (which may
    // have changed since); empty before a start. Any thread.
    std::string current_webhook_url() const;
    // Whether the last successful start speaks HTTPS.
    bool serves_tls() const { return serves_tls_; }
    // True when the running server's outward address is private (allowed by the settings):
    // TradingView cannot reach it.
    bool address_private() const { return address_private_; }

    // Called after every successful start (the feedback monitor hooks in here).
    void set_after_start(std::function<void()> hook) { after_start_ = std::move(hook); }

    const LifecycleSettings& settings() const { return settings_; }

private:
    class StartAttempt;
    void start_connection_monitor(ServerLifecycleView& view);

    struct MonitorState;

    std::string make_origin(const std::string& address, int port, const CertificateInfo* tls) const;

    HttpServer& server_;
    const WebhookAccess& access_;
    ConsoleLog& console_;
    AppLogger& logger_;
    LifecycleSettings settings_;
    std::function<void()> after_start_;
    int port_ = 0;
    std::atomic<bool> serves_tls_{false};
    mutable std::mutex origin_mutex_; // guards origin_
    std::string origin_;              // "scheme://host:port" of the last successful start
    std::string webhook_url_ = "Webhook URL not available";
    bool address_private_ = false;
    // Shared with the detached monitor thread, which may outlive this object.
    std::shared_ptr<MonitorState> monitor_;
};

// Parses the port entry: a whole number from 1 to 65535.
std::optional<int> parse_port(const std::string& text, std::string* error);
