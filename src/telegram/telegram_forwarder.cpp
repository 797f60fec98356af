#include "telegram/telegram_forwarder.hpp"

#include <utility>
#include <vector>

#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "base/text.hpp"
#include "signal/message_parser.hpp"
#include "signal/number_format.hpp"
#include "telegram/async_bridge.hpp"
#include "telegram/group_directory.hpp"
#include "telegram/td_client.hpp"
#include "telegram/td_errors.hpp"
#include "telegram/telegram_inputs.hpp"
#include "telegram/telegram_session.hpp"

namespace asio = boost::asio;
using nlohmann::json;

namespace {

void replace_all(std::string& text, std::string_view tag, const std::string& value)
{
    for (std::size_t at = 0; (at = text.find(tag, at)) != std::string::npos;) {
        text.replace(at, tag.size(), value);
        at += value.size();
    }
}

std::string or_dash(const std::string& value) { return value.empty() ? "-" : value; }

std::string type_of(const ParsedSignal& s)
{
    if (s.closes() && s.opens())
        return "Close+Open";
    if (s.closes())
        return "Close";
    if (s.opens())
        return "Open";
    return "N/A";
}

std::string box_text(const TelegramInputs& inputs)
{
    return std::string(text::trim(inputs.forwarding().message_template));
}

} // namespace

std::string fill_tg_template(std::string_view template_text, const ParsedSignal& s)
{
    const std::pair<std::string_view, std::string> tags[] = {
        {"{SYMBOL}", or_dash(s.symbol)},
        {"{ACTION}", or_dash(s.open_action)},
        {"{LOT}", s.open_lot > 0 ? format_float(s.open_lot) : "-"},
        {"{PRICE}", s.price > 0 ? format_float(s.price) : "-"},
        {"{SL}", s.sl > 0 ? format_whole(s.sl) : "-"},
        {"{TP}", s.tp > 0 ? format_whole(s.tp) : "-"},
        {"{COMMENT}", !s.open_comment.empty() ? s.open_comment : or_dash(s.close_comment)},
        {"{CLOSE_COMMENT}", or_dash(s.close_comment)},
        {"{OPEN_COMMENT}", or_dash(s.open_comment)},
        {"{TYPE}", type_of(s)},
    };
    std::string text(template_text);
    for (const auto& [tag, value] : tags)
        replace_all(text, tag, value);
    return text;
}

std::string _build_tg_message(std::string_view template_text, std::string_view alert)
{
    const auto trimmed = text::trim(template_text);
    if (trimmed.empty())
        return "📊 ZORQ Alert:\n" + std::string(alert);
    return fill_tg_template(trimmed, parse_tradingview_message(alert));
}

// The sending coroutines, on the loop.
struct TelegramForwarder::Sends
{
    static asio::awaitable<void> forward(TelegramForwarder& f, std::vector<ForwardTarget> targets,
                                         std::string message)
    {
        const auto client = f.session_.client();
        if (!client)
            co_return;
        for (const auto& target : targets) {
            auto sent = co_await client->send_text(target.chat_id, message);
            if (sent.ok()) {
                co_await pause_for(f.session_.timings().forward_gap);
                continue;
            }
            const auto failure = classify_td_error(*sent.error);
            if (failure.kind == TdFailure::NoPermission)
                f.forward_failed(target.name, get_text("tg_no_permission"));
            else if (failure.kind == TdFailure::FloodWait)
                f.forward_failed(target.name,
                                 "flood wait " + std::to_string(failure.seconds) + " s");
            else
                f.forward_failed(target.name, sent.error->message);
        }
    }

    static asio::awaitable<void> test(TelegramForwarder& f, std::optional<ForwardTarget> target,
                                      std::string text, std::function<void()> done)
    {
        const auto error = co_await test_steps(f, std::move(target), std::move(text));
        if (error)
            f.console_.log_message("❌ TG test error: " + *error, "ERROR");
        if (done)
            done();
    }

    // The failure's text, or nothing after a successful send.
    static asio::awaitable<std::optional<std::string>>
    test_steps(TelegramForwarder& f, std::optional<ForwardTarget> target, std::string text)
    {
        const auto client = f.session_.client();
        if (!client)
            co_return "not connected";
        if (!target) {
            json me_request = {{"@type", "getMe"}};
            auto me = co_await client->request(std::move(me_request));
            if (!me.ok())
                co_return me.error->message;
            json chat_request = {{"@type", "createPrivateChat"},
                                 {"user_id", td_int(me.value, "id")},
                                 {"force", false}};
            auto chat = co_await client->request(std::move(chat_request));
            if (!chat.ok())
                co_return chat.error->message;
            target = ForwardTarget{"Saved Messages", td_int(chat.value, "id")};
        }
        auto sent = co_await client->send_text(target->chat_id, "🧪 [TEST] " + text);
        if (!sent.ok())
            co_return sent.error->message;
        f.console_.log_message("✈ Test → " + target->name + " ✅", "INFO");
        co_return std::nullopt;
    }

    static asio::awaitable<void> to_selected(TelegramForwarder& f,
                                             std::vector<ForwardTarget> targets, std::string text,
                                             std::function<void()> done)
    {
        int ok = 0, fail = 0;
        const auto client = f.session_.client();
        const auto& timings = f.session_.timings();
        for (const auto& target : targets) {
            if (!client) {
                ++fail;
                continue;
            }
            auto sent = co_await client->send_text(target.chat_id, text);
            if (sent.ok()) {
                ++ok;
                f.console_.log_message("  ✈ " + get_text("tg_sent_ok") + " " + target.name + " ✅",
                                       "INFO");
                co_await pause_for(timings.manual_gap);
                continue;
            }
            const auto failure = classify_td_error(*sent.error);
            if (failure.kind == TdFailure::NoPermission) {
                ++fail;
                f.console_.log_message("  ❌ " + target.name + ": " + get_text("tg_no_permission"),
                                       "ERROR");
            } else if (failure.kind == TdFailure::FloodWait) {
                co_await pause_for(failure.seconds * timings.flood_second);
                auto again = co_await client->send_text(target.chat_id, text);
                ++(again.ok() ? ok : fail);
            } else {
                ++fail;
                f.console_.log_message("  ❌ " + target.name + ": " + sent.error->message, "ERROR");
            }
        }
        f.console_.log_message(
            "✈ Telegram: " + std::to_string(ok) + " ✅ " + std::to_string(fail) + " ❌", "INFO");
        if (done)
            done();
    }
};

TelegramForwarder::TelegramForwarder(TelegramSession& session, GroupDirectory& directory,
                                     TelegramInputs& inputs, AsyncBridge* bridge,
                                     ConsoleLog& console)
    : session_(session)
    , directory_(directory)
    , inputs_(inputs)
    , bridge_(bridge)
    , console_(console)
{
}

void TelegramForwarder::set_on_forward_failed(ForwardFailed hook)
{
    std::lock_guard lock(hook_mutex_);
    on_forward_failed_ = std::move(hook);
}

void TelegramForwarder::forward_failed(const std::string& group, const std::string& why)
{
    std::lock_guard lock(hook_mutex_);
    if (on_forward_failed_)
        on_forward_failed_(group, why);
}

int TelegramForwarder::tg_forward_alert(const std::string& message)
{
    try {
        if (!bridge_ || !session_.tg_connected())
            return 0;
        const auto forwarding = inputs_.forwarding();
        if (!forwarding.enabled)
            return 0;
        auto targets = directory_.targets();
        if (targets.empty())
            return 0;
        const auto groups = static_cast<int>(targets.size());
        auto text = _build_tg_message(forwarding.message_template, message);
        bridge_->run(Sends::forward(*this, std::move(targets), std::move(text)));
        return groups;
    } catch (const std::exception&) {
        // Forwarding never reports and never fails the webhook.
    }
    return 0;
}

bool TelegramForwarder::tg_send_test(std::function<void()> done)
{
    if (!bridge_ || !session_.tg_connected())
        return false;
    auto text = box_text(inputs_);
    if (text.empty())
        return false;
    std::optional<ForwardTarget> target;
    if (auto targets = directory_.targets(); !targets.empty())
        target = targets.front();
    bridge_->run(Sends::test(*this, std::move(target), std::move(text), std::move(done)));
    return true;
}

bool TelegramForwarder::tg_send_to_selected(std::function<void()> done)
{
    if (!bridge_ || !session_.tg_connected())
        return false;
    auto text = box_text(inputs_);
    auto targets = directory_.targets();
    if (text.empty() || targets.empty())
        return false;
    bridge_->run(Sends::to_selected(*this, std::move(targets), std::move(text), std::move(done)));
    return true;
}
