#include "scanner/scan_listener.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "base/console_log.hpp"
#include "base/text.hpp"
#include "signal/signal_sink.hpp"
#include "telegram/td_client.hpp"

using nlohmann::json;

namespace {

constexpr std::int64_t CHANNEL_BASE = 1'000'000'000'000;
// TDLib's secret chats lie around -2 * 10^12, within 2^31 of it; channels below.
constexpr std::int64_t SECRET_ZERO = -2 * CHANNEL_BASE;
constexpr std::int64_t SECRET_SPAN = std::int64_t{1} << 31;

std::string text_of(const json& object, const char* field)
{
    const auto it = object.find(field);
    if (it == object.end() || !it->is_object())
        return {};
    const auto text = it->find("text");
    return text != it->end() && text->is_string() ? text->get<std::string>() : std::string();
}

} // namespace

std::optional<std::int64_t> plain_chat_id(std::int64_t marked_id)
{
    if (marked_id >= 0)
        return marked_id;
    if (marked_id > -CHANNEL_BASE)
        return -marked_id;
    if (marked_id > SECRET_ZERO + SECRET_SPAN)
        return -marked_id - CHANNEL_BASE;
    return std::nullopt;
}

std::string scanned_text(const json& message)
{
    if (!message.is_object())
        return {};
    const auto content = message.find("content");
    if (content == message.end() || !content->is_object())
        return {};
    if (content->value("@type", "") == "messageText")
        return text_of(*content, "text");
    return text_of(*content, "caption");
}

ScanListener::ScanListener(SignalSink& sink, ConsoleLog& console, RowCallback on_row)
    : sink_(sink)
    , console_(console)
    , on_row_(std::move(on_row))
    , rules_(std::make_shared<const CompiledScanRules>())
    , gate_(std::make_shared<Gate>())
{
    gate_->listener = this;
}

ScanListener::~ScanListener()
{
    std::lock_guard lock(gate_->handling_mutex);
    gate_->listener = nullptr;
}

void ScanListener::set_rules(std::shared_ptr<const CompiledScanRules> rules)
{
    if (rules)
        rules_.store(std::move(rules));
}

void ScanListener::register_on(TdClient& client, ScannedChats chats)
{
    // The client outlives neither its loop nor its owner; the gate tells it when the
    // listener has gone. The client reference stays valid for as long as it calls.
    client.set_new_message_handler(
        [gate = gate_, client = &client, chats = std::move(chats)](const json& message) {
            if (client->is_own_send(message))
                return; // forwards, Test and Send to Selected would trade a second time
            std::lock_guard lock(gate->handling_mutex);
            if (gate->listener)
                gate->listener->_tg_scan_handle_message(message, chats);
        });
}

void ScanListener::unregister_from(TdClient& client) { client.set_new_message_handler({}); }

void ScanListener::_tg_scan_handle_message(const json& message, const ScannedChats& chats)
{
    try {
        if (!chats.every_chat) {
            const auto plain = plain_chat_id(td_int(message, "chat_id"));
            if (!plain || !chats.chosen.count(*plain))
                return;
        }
        const auto text = scanned_text(message);
        if (text::trim(text).empty())
            return;
        const auto rules = rules_.load();
        auto signal = parse_tg_scan_message(text, *rules);
        if (!signal)
            return;
        signal->_signal_id = sink_.next_signal_id();
        if (on_row_) {
            const auto chat = std::to_string(td_int(message, "chat_id"));
            on_row_(*signal, {AlertSource::Telegram, chat, text});
        }
        sink_.write_signal_v3(*signal);
    } catch (const std::exception& e) {
        console_.log_message(std::string("⚠️ Scan→MT error: ") + e.what(), "ERROR");
    } catch (...) {
        console_.log_message("⚠️ Scan→MT error: unknown failure", "ERROR");
    }
}
