#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "signal/alert_origin.hpp"
#include "signal/parsed_signal.hpp"

// What the alerts table shows for one signal when it is logged.
struct AlertRow
{
    static constexpr int COLUMN_COUNT = 9;
    static constexpr int TIME_COLUMN = 0;
    static constexpr int SYMBOL_COLUMN = 2;
    static constexpr int ACTION_COLUMN = 3;
    static constexpr int STATUS_COLUMN = 8;
    // Of the alert's raw text the row keeps this many characters, for the filter.
    static constexpr std::size_t TEXT_KEPT = 512;

    std::string signal_id;        // may be empty
    std::string time;             // HH:MM:SS local
    std::int64_t received_ms = 0; // UTC milliseconds; 0 when not known
    AlertSource source = AlertSource::Webhook;
    std::string sender; // the peer address, the chat, the master
    std::string text;   // the alert's raw text, its first TEXT_KEPT characters
    std::string type;   // "C+O", "Close", "Open", "N/A"
    std::string symbol;
    std::string action; // as the console and the log write it: "#7781→SELL#7782"
    // As the table shows it, direction first: "SELL #7782 ⟵ #7781".
    std::string shown_action;
    std::string lot;   // display text, "-" when not positive
    std::string price; // display text, "-" when not positive
    std::string sl;    // display text, "-" when not positive
    std::string tp;
    std::string status = "⏳ Pending";
    std::string tag; // "both", "close", "open", "success"

    std::array<std::string, COLUMN_COUNT> values() const
    {
        return {time, type, symbol, shown_action, lot, price, sl, tp, status};
    }
};

inline constexpr const char* PENDING_STATUS = "⏳ Pending";

// What of a shown action to keep when the whole does not fit: the direction and the opened
// comment, without what it closes ("SELL #7782 ⟵ #7781" gives "SELL #7782").
std::string_view action_head(std::string_view shown_action);

// Builds the row for a signal logged at the given local time ("HH:MM:SS").
AlertRow make_alert_row(const ParsedSignal& signal, std::string time);
// The same, with where it came from, received at `received_ms` (UTC).
AlertRow make_alert_row(const ParsedSignal& signal, const AlertOrigin& origin,
                        std::int64_t received_ms);

// The Time cell: the time of day for a row of the day of `now_ms`, else its date ("06-09"),
// local. The date and the time would not fit the column at the window's default width;
// the tooltip and the detail window have both.
std::string time_cell_text(const AlertRow& row, std::int64_t now_ms);
// The local date and time in full ("2024-06-09 23:15:02"), or the time alone if that is
// all the row knows.
std::string full_time_text(const AlertRow& row);

// The text colour of a row tag ("both", "fb_ok", ...), "#RRGGBB".
std::string tag_colour(std::string_view tag);

// The fate of a signal as the Status cell leads with it.
enum class AlertOutcome
{
    Pending,
    NoTerminals, // written to no terminal: no report will come
    Filled,
    Partial,
    Error,
    Rejected,
    Unknown, // a report status the Expert Advisor should not write
};

// An alert in a few words, for a notice: its action as the table shows it, then its symbol.
std::string alert_summary(std::string_view shown_action, std::string_view symbol);

// The outcome of a report's status word (OK, PARTIAL, ERROR, REJECTED; any case).
AlertOutcome outcome_of_report(std::string_view status);

// "✅ Filled", "⏳ Pending 12 s", "⚠️ 0 terminals": what a Status cell begins with. `age` is
// used only for Pending.
std::string outcome_word(AlertOutcome outcome,
                         std::chrono::seconds age = std::chrono::seconds::zero());

// A pending row's age, short enough for a narrow cell: "12 s", "4 min", "3 h", "2 d".
std::string short_age(std::chrono::seconds age);

// Every word a Status cell can begin with, pending ages at their widest of each unit: the
// cell must show any of them whole.
std::vector<std::string> widest_outcome_words();

// The whole Status cell: the outcome word, then the Expert Advisor's short message and the
// account in brackets when there are any.
std::string status_cell_text(AlertOutcome outcome, std::string_view short_message,
                             std::string_view account,
                             std::chrono::seconds age = std::chrono::seconds::zero());
