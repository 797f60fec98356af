#include "webhook/webhook_service.hpp"

#include <nlohmann/json.hpp>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "base/text.hpp"
#include "signal/message_parser.hpp"
#include "webhook/alert_body.hpp"
#include "webhook/rate_limiter.hpp"
#include "webhook/status_page.hpp"
#include "webhook/webhook_host.hpp"

using ordered_json = nlohmann::ordered_json;

namespace {

HttpResponse json_reply(int status, const ordered_json& body)
{
    return {status, "application/json",
            body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

HttpResponse error_reply(int status, const std::string& message)
{
    return json_reply(status, ordered_json{{"status", "error"}, {"message", message}});
}

std::string replace_all(std::string s, std::string_view what, std::string_view with)
{
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
        s.replace(pos, what.size(), with);
    return s;
}

} // namespace

WebhookService::WebhookService(WebhookHost& host, RateLimiter& limiter, ConsoleLog& console,
                               AppLogger& logger, WallClock clock)
    : host_(host)
    , limiter_(limiter)
    , console_(console)
    , logger_(logger)
    , clock_(std::move(clock))
    , refusals_(console_, logger_, clock_)
{
}

std::string WebhookService::client_address(const HttpRequest& request)
{
    if (!request.peer_address.empty())
        return request.peer_address;
    if (!request.forwarded_for.empty())
        return request.forwarded_for;
    return "unknown";
}

HttpResponse WebhookService::handle(const HttpRequest& request)
{
    const auto& path = request.path;
    const auto& method = request.method;
    try {
        if (path == "/") {
            if (method == "GET")
                return home();
        } else if (path == "/webhook") {
            if (method == "POST")
                return webhook(request);
        } else if (path == "/rate-limit-status") {
            if (method == "GET")
                return rate_limit_status(request);
        } else if (path == "/ping") {
            if (method == "GET" || method == "POST")
                return ping();
        } else {
            return error_reply(404, "Not Found");
        }
        return error_reply(405, "Method Not Allowed");
    } catch (const std::exception& e) {
        return error_reply(500, e.what());
    }
}

HttpResponse WebhookService::webhook(const HttpRequest& request)
{
    try {
        const auto address = client_address(request);
        const auto admission = limiter_.is_allowed(address);
        if (!admission.allowed) {
            refusals_.refused(address, admission.wait_seconds);
            const auto seconds = std::to_string(admission.wait_seconds);
            return json_reply(429, ordered_json{
                                       {"status", "error"},
                                       {"message", replace_all(get_text("too_many_requests"),
                                                               "{seconds}", seconds)},
                                       {"retry_after", admission.wait_seconds},
                                   });
        }

        // A relayed alert that comes back here would be written and relayed again, for ever.
        const auto via = RelayChain::parse(request.velquor_via);
        if (!via)
            return error_reply(400, "Invalid X-Velquor-Via header");
        if (via->contains(host_.instance_id())) {
            logger_.webhook_event("RELAY_LOOP", "IP: " + address + ", Via: " + via->header_value());
            console_.log_message("⚠️ Relay loop: alert from " + address +
                                     " already passed through this instance, not written",
                                 "WARNING");
            return json_reply(409, ordered_json{
                                       {"status", "error"},
                                       {"message", "Relay loop: this alert already passed "
                                                   "through this instance"},
                                       {"via", via->header_value()},
                                   });
        }

        auto body = extract_alert_message(request.content_type, request.body);
        switch (body.outcome) {
        case AlertBody::Outcome::NoData:
            return error_reply(400, "No data received");
        case AlertBody::Outcome::NotObject:
        case AlertBody::Outcome::TooDeep:
            return error_reply(400, body.error);
        case AlertBody::Outcome::Invalid:
            throw std::runtime_error(body.error);
        case AlertBody::Outcome::Message:
            break;
        }
        const auto& message = body.message;
        if (message.empty())
            return error_reply(400, "Empty message");

        logger_.webhook_event("WEBHOOK_RECEIVED",
                              "IP: " + text::escape_outside(address) + ", Message: " +
                                  text::escape_outside(text::first_code_points(message, 100)) +
                                  "...");

        auto signal = parse_tradingview_message(message);
        signal._signal_id = host_.next_signal_id();
        host_.log_alert_v3(signal);
        const int count = host_.write_signal_v3(signal);
        host_.count_alert();
        try {
            host_.forward_to_slaves(message, *via);
        } catch (...) {
        }
        try {
            host_.tg_forward_alert(message);
        } catch (...) {
        }

        const auto stats = limiter_.get_stats(address);
        return json_reply(
            200, ordered_json{
                     {"status", "success"},
                     {"message", "Signal sent to " + std::to_string(count) + " terminals"},
                     {"terminals_count", count},
                     {"timestamp", iso_local_microseconds(clock_())},
                     {"rate_limit",
                      ordered_json{{"remaining", stats.max_requests - stats.requests_in_window},
                                   {"limit", stats.max_requests},
                                   {"window", stats.window_seconds}}},
                 });
    } catch (const std::exception& e) {
        // The error's text may quote the body.
        const auto what = text::escape_outside(e.what());
        logger_.error("Webhook processing error: " + what);
        console_.log_message(get_text("error") + ": " + what, "ERROR");
        return error_reply(500, e.what());
    }
}

HttpResponse WebhookService::rate_limit_status(const HttpRequest& request)
{
    const auto stats = limiter_.get_stats(client_address(request));
    return json_reply(200, ordered_json{
                               {"requests_in_window", stats.requests_in_window},
                               {"max_requests", stats.max_requests},
                               {"window_seconds", stats.window_seconds},
                               {"is_blocked", stats.is_blocked},
                               {"block_remaining", stats.block_remaining},
                           });
}

HttpResponse WebhookService::ping()
{
    return json_reply(200, ordered_json{
                               {"status", "ok"},
                               {"version", APP_VERSION},
                               {"app", APP_NAME},
                               {"timestamp", iso_local_microseconds(clock_())},
                           });
}

HttpResponse WebhookService::home()
{
    return {200, "text/html; charset=utf-8", render_status_page(host_.status_figures())};
}
