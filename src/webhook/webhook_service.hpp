#pragma once

#include "base/local_time.hpp"
#include "base/version.hpp"
#include "webhook/http_types.hpp"
#include "webhook/refusal_log.hpp"

class AppLogger;
class ConsoleLog;
class RateLimiter;
class WebhookHost;

inline constexpr const char* APP_NAME = "Velquor";
inline constexpr const char* APP_VERSION = VELQUOR_VERSION;

// The four routes of the webhook server: status page, alert intake, the caller's rate-limit
// figures and ping. Turns every failure into a JSON reply in one place. Any thread.
class WebhookService
{
public:
    WebhookService(WebhookHost& host, RateLimiter& limiter, ConsoleLog& console, AppLogger& logger,
                   WallClock clock = system_now);

    HttpResponse handle(const HttpRequest& request);

    static std::string client_address(const HttpRequest& request);

private:
    HttpResponse home();
    HttpResponse webhook(const HttpRequest& request);
    HttpResponse rate_limit_status(const HttpRequest& request);
    HttpResponse ping();

    WebhookHost& host_;
    RateLimiter& limiter_;
    ConsoleLog& console_;
    AppLogger& logger_;
    WallClock clock_;
    RefusalLog refusals_;
};
