#include "webhook/webhook_service.hpp"

#include <cctype>

#include <boost/system/result.hpp>
#include <nlohmann/json.hpp>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "base/text.hpp"
#include "base/url_token.hpp"
#include "signal/message_parser.hpp"
#include "webhook/alert_body.hpp"
#include "webhook/rate_limiter.hpp"
#include "webhook/status_page.hpp"
#include "webhook/webhook_access.hpp"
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

// For a caller over a rate limit, of alerts or of failed token checks alike.
HttpResponse too_many_requests(int wait_seconds)
{
    return json_reply(429, ordered_json{
                               {"status", "error"},
                               {"message", replace_all(get_text("too_many_requests"), "{seconds}",
                                                       std::to_string(wait_seconds))},
                               {"retry_after", wait_seconds},
                           });
}

// One step of an alert's way in: what the next step needs, or the reply that ends the request.
template <class T> using IntakeStep = boost::system::result<T, HttpResponse>;

std::string percent_decoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The token a request presents: the segment after "/webhook/", else the "token" query
// value; empty when none.
std::string presented_token(const HttpRequest& request)
{
    static constexpr std::string_view PREFIX = "/webhook/";
    if (request.path.starts_with(PREFIX)) {
        auto segment = std::string_view(request.path).substr(PREFIX.size());
        if (segment.ends_with('/'))
            segment.remove_suffix(1);
        return percent_decoded(segment);
    }
    std::string_view query = request.query;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        if (pair.starts_with("token="))
            return percent_decoded(pair.substr(6));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

} // namespace

WebhookService::WebhookService(WebhookHost& host, RateLimiter& limiter, const WebhookAccess& access,
                               ConsoleLog& console, AppLogger& logger, WallClock clock,
                               RateLimiter::Clock limiter_clock)
    : host_(host)
    , limiter_(limiter)
    , access_(access)
    , console_(console)
    , logger_(logger)
    , clock_(std::move(clock))
    , refusals_(console_, logger_, clock_)
    , token_failures_(TOKEN_FAILURES_PER_MINUTE, 60, TOKEN_FAILURE_BLOCK_SECONDS,
                      std::move(limiter_clock))
    , token_refusals_(console_, logger_, clock_, true, RefusalLog::MAX_ADDRESSES,
                      RefusalWording{"TOKEN_REFUSED", "token_refused"})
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
    const auto& method = request.method;
    try {
        // Read once, so that a change while the request runs cannot judge it twice.
        const auto token = access_.token();
        const bool protected_route = request.path == "/" || request.path == "/rate-limit-status" ||
                                     request.path == "/webhook" ||
                                     request.path.starts_with("/webhook/");
        if (protected_route)
            if (auto refusal = check_token(request, token))
                return std::move(*refusal);
        // The secret in "/webhook/<token>" has been checked; the route is "/webhook".
        const std::string_view path = request.path.starts_with("/webhook/") && !token.empty()
                                          ? std::string_view("/webhook")
                                          : std::string_view(request.path);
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

std::optional<HttpResponse> WebhookService::check_token(const HttpRequest& request,
                                                        const std::string& token)
{
    if (token.empty())
        return std::nullopt;
    if (const auto presented = presented_token(request); constant_time_equals(presented, token))
        return std::nullopt;

    const auto address = client_address(request);
    const auto admission = token_failures_.is_allowed(address);
    token_refusals_.refused(address, admission.wait_seconds);
    if (!admission.allowed)
        return too_many_requests(admission.wait_seconds);
    return error_reply(403, "Forbidden: missing or wrong webhook token");
}

// One POST to /webhook on its way: admission, the relay chain, the message, then the
// alert written and passed on. Lives for one request.
class WebhookService::AlertIntake
{
public:
    AlertIntake(WebhookService& service, const HttpRequest& request)
        : service_(service)
        , request_(request)
        , address_(client_address(request))
    {
    }

    HttpResponse run();

private:
    IntakeStep<void> admit();
    IntakeStep<RelayChain> relay_chain();
    IntakeStep<std::string> take_message();
    // Returns the number of terminals written.
    int pass_on(const std::string& message, const RelayChain& via);
    HttpResponse accepted(int terminals);

    WebhookService& service_;
    const HttpRequest& request_;
    const std::string address_;
};

HttpResponse WebhookService::AlertIntake::run()
{
    if (auto admitted = admit(); !admitted)
        return admitted.error();
    const auto via = relay_chain();
    if (!via)
        return via.error();
    const auto text = take_message();
    if (!text)
        return text.error();
    return accepted(pass_on(*text, *via));
}

IntakeStep<void> WebhookService::AlertIntake::admit()
{
    const auto admission = service_.limiter_.is_allowed(address_);
    if (admission.allowed)
        return {};
    service_.refusals_.refused(address_, admission.wait_seconds);
    return too_many_requests(admission.wait_seconds);
}

IntakeStep<RelayChain> WebhookService::AlertIntake::relay_chain()
{
    // A relayed alert that comes back here would be written and relayed again, for ever.
    auto via = RelayChain::parse(request_.velquor_via);
    if (!via)
        return error_reply(400, "Invalid X-Velquor-Via header");
    if (!via->contains(service_.host_.instance_id()))
        return std::move(*via);
    service_.logger_.webhook_event("RELAY_LOOP",
                                   "IP: " + address_ + ", Via: " + via->header_value());
    service_.console_.log_message("⚠️ Relay loop: alert from " + address_ +
                                      " already passed through this instance, not written",
                                  "WARNING");
    return json_reply(409, ordered_json{
                               {"status", "error"},
                               {"message", "Relay loop: this alert already passed "
                                           "through this instance"},
                               {"via", via->header_value()},
                           });
}

IntakeStep<std::string> WebhookService::AlertIntake::take_message()
{
    auto body = extract_alert_message(request_.content_type, request_.body);
    switch (body.outcome) {
    case AlertBody::Outcome::NoData:
        return error_reply(400, "No data received");
    case AlertBody::Outcome::NotObject:
    case AlertBody::Outcome::TooDeep:
        return error_reply(400, body.error);
    case AlertBody::Outcome::Invalid:
        return service_.processing_error(body.error);
    case AlertBody::Outcome::Message:
        break;
    }
    if (body.message.empty())
        return error_reply(400, "Empty message");
    return std::move(body.message);
}

int WebhookService::AlertIntake::pass_on(const std::string& message, const RelayChain& via)
{
    auto& host = service_.host_;
    service_.logger_.webhook_event(
        "WEBHOOK_RECEIVED",
        "IP: " + text::escape_outside(address_) +
            ", Message: " + text::escape_outside(text::first_code_points(message, 100)) + "...");

    auto signal = parse_tradingview_message(message);
    signal._signal_id = host.next_signal_id();
    // An alert that came with a relay chain was relayed by a master.
    host.log_alert_v3(
        signal, {via.ids.empty() ? AlertSource::Webhook : AlertSource::Relay, address_, message});
    const int count = host.write_signal_v3(signal);
    host.count_alert();
    int relayed = 0;
    int forwarded = 0;
    try {
        relayed = host.forward_to_slaves(message, via);
    } catch (...) {
    }
    try {
        forwarded = host.tg_forward_alert(message);
    } catch (...) {
    }
    host.alert_passed_on(signal.signal_id(), relayed, forwarded);
    return count;
}

HttpResponse WebhookService::AlertIntake::accepted(int terminals)
{
    const auto stats = service_.limiter_.get_stats(address_);
    return json_reply(
        200, ordered_json{
                 {"status", "success"},
                 {"message", "Signal sent to " + std::to_string(terminals) + " terminals"},
                 {"terminals_count", terminals},
                 {"timestamp", iso_local_microseconds(service_.clock_())},
                 {"rate_limit",
                  ordered_json{{"remaining", stats.max_requests - stats.requests_in_window},
                               {"limit", stats.max_requests},
                               {"window", stats.window_seconds}}},
             });
}

HttpResponse WebhookService::webhook(const HttpRequest& request)
{
    // The records and console lines of one alert, from every part on its way, each go out
    // in one write when the handler is done: before the reply, none held after it.
    const AppLogger::Group log_group(logger_);
    const ConsoleLog::Group console_group(console_);
    try {
        return AlertIntake(*this, request).run();
    } catch (const std::exception& e) {
        return processing_error(e.what());
    }
}

HttpResponse WebhookService::processing_error(const std::string& what)
{
    // The error's text may quote the body.
    const auto escaped = text::escape_outside(what);
    logger_.error("Webhook processing error: " + escaped);
    console_.log_message(get_text("error") + ": " + escaped, "ERROR");
    return error_reply(500, what);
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
