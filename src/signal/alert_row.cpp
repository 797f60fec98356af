#include "signal/alert_row.hpp"

#include "base/local_time.hpp"
#include "base/text.hpp"
#include "signal/number_format.hpp"

namespace {

std::chrono::system_clock::time_point at_ms(std::int64_t utc_ms)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(utc_ms));
}

} // namespace

AlertRow make_alert_row(const ParsedSignal& signal, std::string time)
{
    AlertRow row;
    row.signal_id = signal.signal_id();
    row.time = std::move(time);
    row.symbol = signal.symbol;
    // An empty open comment leaves the direction alone rather than a bare "#".
    const auto opened = signal.open_comment.empty()
                            ? signal.open_action
                            : signal.open_action + " #" + signal.open_comment;
    if (signal.closes() && signal.opens()) {
        row.type = "C+O";
        row.action =
            "#" + signal.close_comment + "→" + signal.open_action + "#" + signal.open_comment;
        row.shown_action = opened + " ⟵ #" + signal.close_comment; // see action_head
        row.tag = "both";
    } else if (signal.closes()) {
        row.type = "Close";
        row.action = "#" + signal.close_comment;
        row.shown_action = row.action;
        row.tag = "close";
    } else if (signal.opens()) {
        row.type = "Open";
        row.action = signal.open_action + "#" + signal.open_comment;
        row.shown_action = opened;
        row.tag = "open";
    } else {
        row.type = "N/A";
        row.action = "N/A";
        row.shown_action = row.action;
        row.tag = "success";
    }
    row.lot = signal.open_lot > 0 ? format_float(signal.open_lot) : "-";
    row.price = signal.price > 0 ? format_float(signal.price) : "-";
    row.sl = signal.sl > 0 ? format_whole(signal.sl) : "-";
    row.tp = signal.tp > 0 ? format_whole(signal.tp) : "-";
    return row;
}

AlertRow make_alert_row(const ParsedSignal& signal, const AlertOrigin& origin,
                        std::int64_t received_ms)
{
    auto row = make_alert_row(signal, format_local(at_ms(received_ms), "%H:%M:%S"));
    row.received_ms = received_ms;
    row.source = origin.source;
    row.sender = std::string(origin.sender);
    row.text = text::first_code_points(origin.text, AlertRow::TEXT_KEPT);
    return row;
}

std::string time_cell_text(const AlertRow& row, std::int64_t now_ms)
{
    if (row.received_ms == 0)
        return row.time;
    const auto at = at_ms(row.received_ms);
    if (format_local(at, "%Y-%m-%d") == format_local(at_ms(now_ms), "%Y-%m-%d"))
        return row.time.empty() ? format_local(at, "%H:%M:%S") : row.time;
    return format_local(at, "%m-%d");
}

std::string full_time_text(const AlertRow& row)
{
    if (row.received_ms == 0)
        return row.time;
    return format_local(at_ms(row.received_ms), "%Y-%m-%d %H:%M:%S");
}

std::string tag_colour(std::string_view tag)
{
    if (tag == "both" || tag == "fb_rejected")
        return "#7C3AED";
    if (tag == "close")
        return "#EA580C";
    if (tag == "open")
        return "#3B82F6"; // THEME accent_blue
    if (tag == "success" || tag == "fb_ok")
        return "#10B981"; // THEME success
    if (tag == "fb_partial")
        return "#F59E0B"; // THEME warning
    return "#EF4444";     // THEME error: "error", "fb_error"
}

std::string_view action_head(std::string_view shown_action)
{
    const auto closed = shown_action.find(" ⟵ ");
    return closed == std::string_view::npos ? shown_action : shown_action.substr(0, closed);
}

std::string alert_summary(std::string_view shown_action, std::string_view symbol)
{
    std::string summary(shown_action);
    if (!symbol.empty())
        summary += (summary.empty() ? "" : " ") + std::string(symbol);
    return summary;
}

AlertOutcome outcome_of_report(std::string_view status)
{
    const auto upper = text::to_upper(status);
    if (upper == "OK")
        return AlertOutcome::Filled;
    if (upper == "PARTIAL")
        return AlertOutcome::Partial;
    if (upper == "ERROR")
        return AlertOutcome::Error;
    if (upper == "REJECTED")
        return AlertOutcome::Rejected;
    return AlertOutcome::Unknown;
}

std::string short_age(std::chrono::seconds age)
{
    const auto s = std::max<long long>(0, age.count());
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min";
    if (s < 86400)
        return std::to_string(s / 3600) + " h";
    return std::to_string(s / 86400) + " d";
}

std::string outcome_word(AlertOutcome outcome, std::chrono::seconds age)
{
    switch (outcome) {
    case AlertOutcome::Pending:
        return std::string(PENDING_STATUS) + " " + short_age(age);
    case AlertOutcome::NoTerminals:
        return "⚠️ 0 terminals";
    case AlertOutcome::Filled:
        return "✅ Filled";
    case AlertOutcome::Partial:
        return "⚠️ Partial";
    case AlertOutcome::Error:
        return "❌ Error";
    case AlertOutcome::Rejected:
        return "🚫 Rejected";
    case AlertOutcome::Unknown:
        break;
    }
    return "❓ Unknown";
}

std::string status_cell_text(AlertOutcome outcome, std::string_view short_message,
                             std::string_view account, std::chrono::seconds age)
{
    auto text = outcome_word(outcome, age);
    if (!short_message.empty())
        text += " · " + std::string(short_message);
    if (!account.empty())
        text += " [" + std::string(account) + "]";
    return text;
}

std::vector<std::string> widest_outcome_words()
{
    using namespace std::chrono;
    std::vector<std::string> words;
    for (const auto age :
         {seconds(59), seconds(minutes(59)), seconds(hours(23)), seconds(hours(24 * 99))})
        words.push_back(outcome_word(AlertOutcome::Pending, age));
    for (const auto outcome :
         {AlertOutcome::NoTerminals, AlertOutcome::Filled, AlertOutcome::Partial,
          AlertOutcome::Error, AlertOutcome::Rejected, AlertOutcome::Unknown})
        words.push_back(outcome_word(outcome));
    return words;
}
