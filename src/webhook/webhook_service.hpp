#pragma once

#include <optional>

#include "base/local_time.hpp"
#include "base/version.hpp"
#include "webhook/http_types.hpp"
#include "webhook/rate_limiter.hpp"
#include "webhook/refusal_log.hpp"

class AppLogger;
class ConsoleLog;
class RateLimiter;
class WebhookAccess;
class WebhookHost;

inline constexpr const char* APP_NAME = "Velquor";
inline constexpr const char* APP_VERSION = VELQUOR_VERSION;

// The four routes of the webhook server: status page, alert intake, the caller's rate-limit
// figures and ping. Turns every failure into a JSON reply in one place. Any thread.
class WebhookService
{
public:
    WebhookService(WebhookHost& host, RateLimiter& limiter, const WebhookAccess& access,
                   ConsoleLog& console, AppLogger& logger, WallClock clock = system_now,
                   RateLimiter::Clock limiter_clock = RateLimiter::wall_clock_seconds);

    HttpResponse handle(const HttpRequest& request);

    static std::string client_address(const HttpRequest& request);

    // Failed token checks an address may make per minute before its further failed checks
    // are blocked; a right token is never held up by them.
    static constexpr int TOKEN_FAILURES_PER_MINUTE = 60;
    static constexpr int TOKEN_FAILURE_BLOCK_SECONDS = 300;

private:
    class AlertIntake;

    // Nothing when the request may go on; otherwise the refusal to send.
    std::optional<HttpResponse> check_token(const HttpRequest& request, const std::string& token);
    HttpResponse home();
    HttpResponse webhook(const HttpRequest& request);
    // Logs a failure of the alert's handling and gives its 500 reply.
    HttpResponse processing_error(const std::string& what);
    HttpResponse rate_limit_status(const HttpRequest& request);
    HttpResponse ping();

    WebhookHost& host_;
    RateLimiter& limiter_;
    const WebhookAccess& access_;
    ConsoleLog& console_;
    AppLogger& logger_;
    WallClock clock_;
    RefusalLog refusals_;
    // Only failed token checks count here, so that a stranger guessing from one of
    // TradingView's shared addresses never blocks the user's own alerts.
    RateLimiter token_failures_;
    RefusalLog token_refusals_;
};
