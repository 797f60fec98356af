#pragma once

#include <optional>
#include <string_view>

// Where an accepted alert came from.
enum class AlertSource
{
    Webhook,  // TradingView or anyone else posting to /webhook
    Telegram, // a scanned Telegram message
    Relay,    // a master instance relaying its alert
};

// The alert as it arrived, for the history: who sent it and its raw text. Views into the
// caller's data, valid for the call only.
struct AlertOrigin
{
    AlertSource source = AlertSource::Webhook;
    std::string_view sender; // the peer address, the chat id, the master's address
    std::string_view text;   // the message as taken from the body or the chat
};

// "webhook", "telegram", "relay": the history's, the export's and the filter's word for it.
std::string_view source_name(AlertSource source);
std::optional<AlertSource> source_from_name(std::string_view name);
