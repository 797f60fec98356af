#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signal/alert_origin.hpp"
#include "signal/parsed_signal.hpp"

// The raw text of an alert is kept up to this many bytes (cut at a character boundary);
// its whole length is kept beside it.
inline constexpr std::size_t HISTORY_RAW_TEXT_LIMIT = 4096;

// One accepted alert as the history keeps it.
struct AlertRecord
{
    std::int64_t id = 0;          // given by the store
    std::int64_t received_ms = 0; // UTC milliseconds since the epoch
    AlertSource source = AlertSource::Webhook;
    std::string sender;          // the peer address, the chat id, the master's address
    std::string raw_text;        // at most HISTORY_RAW_TEXT_LIMIT bytes
    std::int64_t raw_length = 0; // bytes of the whole text
    std::string signal_id;
    ParsedSignal signal; // its _signal_id stays empty: signal_id above is the key
    // Known only after the alert was logged; nothing until then (or when never known).
    std::optional<int> terminals; // terminal folders written
    std::optional<int> relayed;   // slaves it was handed to
    std::optional<int> forwarded; // Telegram groups it was handed to
};

// One report of the Expert Advisor.
struct ReportRecord
{
    std::int64_t id = 0;
    std::string signal_id;
    std::string account;
    std::string broker;
    std::string status; // as written
    std::string short_message;
    std::string detail;
    std::string ea_time;          // the Expert Advisor's own text
    std::int64_t received_ms = 0; // UTC
};

// Counts learnt after the alert was handed over; each one present is set.
struct AlertCounts
{
    std::string signal_id;
    std::optional<int> terminals;
    std::optional<int> relayed;
    std::optional<int> forwarded;
};

// An alert with the last report taken for it, if any: what a row of the alerts table shows.
struct HistoryEntry
{
    AlertRecord alert;
    std::optional<ReportRecord> report;
};

// The record of an alert at `received_ms`, its raw text cut to the limit.
AlertRecord make_alert_record(const ParsedSignal& signal, const AlertOrigin& origin,
                              std::int64_t received_ms);

// The first `limit` bytes of UTF-8 text, shortened to the last whole character.
std::string_view cut_utf8(std::string_view text, std::size_t limit);
