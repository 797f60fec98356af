// The webhook's routes as any caller can reach them, with and without a webhook token: no
// crash, and no protected route answers 200 or writes a signal unless the request carries
// the token, in the path ("/webhook/<token>") or the query ("token=<token>").
//
// Input: a flags byte (bit 0: a token is required; bits 1-3: the method), then the request
// target, content type and body, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "webhook/rate_limiter.hpp"
#include "webhook/webhook_access.hpp"
#include "webhook/webhook_host.hpp"
#include "webhook/webhook_service.hpp"

namespace {

const std::string TOKEN = "fuzzTokenFuzzToken_0123-xyz";

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class CountingHost : public WebhookHost
{
public:
    std::string next_signal_id() override { return std::to_string(++ids_); }
    int write_signal_v3(const ParsedSignal&) override { return ++written; }
    void log_alert_v3(const ParsedSignal&, const AlertOrigin&) override {}
    void count_alert() override {}
    const std::string& instance_id() const override { return id_; }
    int forward_to_slaves(const std::string&, const RelayChain&) override { return 0; }
    int tg_forward_alert(const std::string&) override { return 0; }
    void alert_passed_on(const std::string&, int, int) override {}
    StatusFigures status_figures() const override { return {}; }

    int written = 0;

private:
    long ids_ = 0;
    std::string id_ = "fuzz-instance";
};

// Percent-decoded as the routes read a token, so that an encoded token counts as carried.
std::string decoded(std::string_view text)
{
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::string_view next_piece(std::string_view& rest)
{
    const auto end = rest.find('\0');
    const auto piece = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return piece;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static constexpr std::string_view METHODS[] = {"POST",   "GET",     "HEAD",  "PUT",
                                                   "DELETE", "OPTIONS", "PATCH", "post"};
    const bool token_required = data[0] & 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto target = next_piece(rest);
    const auto content_type = next_piece(rest);

    HttpRequest request;
    request.method = METHODS[(data[0] >> 1) % std::size(METHODS)];
    const auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string_view::npos)
        request.query = target.substr(question + 1);
    request.content_type = content_type;
    request.body = rest;
    request.peer_address = "203.0.113.7";

    std::ostringstream out;
    ConsoleLog console(out);
    AppLogger logger; // never set up: records go nowhere
    CountingHost host;
    auto fixed_clock = [] { return 1'700'000'000.0; };
    RateLimiter limiter(60, 60, 300, fixed_clock);
    WebhookAccess access;
    check(access.set({token_required, token_required ? TOKEN : "", false, {}}, nullptr));
    WebhookService service(host, limiter, access, console, logger, system_now, fixed_clock);

    const auto response = service.handle(request);
    check(response.status >= 100 && response.status <= 599);

    const auto& path = request.path;
    const bool webhook_path = path == "/webhook" || path.starts_with("/webhook/");
    const bool protected_route = path == "/" || path == "/rate-limit-status" || webhook_path;
    if (token_required && protected_route && (response.status == 200 || host.written > 0)) {
        const bool carried = decoded(request.path).find(TOKEN) != std::string::npos ||
                             decoded(request.query).find(TOKEN) != std::string::npos;
        check(carried);
    }
    if (!token_required && path.starts_with("/webhook/"))
        check(response.status == 404); // no secret: the path form is no route
    if (host.written > 0)
        check(webhook_path && (request.method == "POST") && response.status == 200);
    return 0;
}
