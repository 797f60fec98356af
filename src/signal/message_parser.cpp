/*
 * Reads an alert as a sequence of trimmed, non-blank lines: optional CLOSE@ and OPEN@ lines, the
 * symbol, an optional PRICE@ line, then stop loss and take profit. One cursor moves forward
 * through them, so a line is recognised only at its place in that order.
 */
#include "signal/message_parser.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "base/text.hpp"

namespace {

// Truncates toward zero; a special value or a value beyond the whole-number range gives 0
// for the specials and the nearest end of the range otherwise.
std::int64_t to_whole(std::string_view piece)
{
    const auto value = text::parse_number(piece);
    if (!value || !std::isfinite(*value))
        return 0;
    const double t = std::trunc(*value);
    // The bound is 2^63, one above the largest whole number; casting such a value would be
    // undefined. Within range, -12.7 becomes -12.
    if (t >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (t <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

double to_float(std::string_view piece) { return text::parse_number(piece).value_or(0.0); }

} // namespace

ParsedSignal parse_tradingview_message(std::string_view message)
{
    ParsedSignal signal;
    std::vector<std::string_view> lines;
    for (const auto raw : text::split(text::trim(message), '\n')) {
        const auto line = text::trim(raw);
        if (!line.empty())
            lines.push_back(line);
    }

    std::size_t cursor = 0;
    const auto upper_at = [&](std::size_t i) { return text::to_upper(lines[i]); };

    if (cursor < lines.size() && text::starts_with_upper(upper_at(cursor), "CLOSE@")) {
        const auto pieces = text::split(lines[cursor], '@');
        // The matched prefix contains an '@', so a second piece exists.
        signal.close_comment = std::string(text::trim(pieces[1]));
        ++cursor;
    }
    if (cursor < lines.size() && text::starts_with_upper(upper_at(cursor), "OPEN@")) {
        const auto pieces = text::split(lines[cursor], '@');
        signal.open_action = text::to_upper(text::trim(pieces[1]));
        if (pieces.size() > 2)
            signal.open_lot = to_float(pieces[2]);
        if (pieces.size() > 3)
            signal.open_comment = std::string(text::trim(pieces[3]));
        ++cursor;
    }
    if (cursor < lines.size()) {
        auto upper = upper_at(cursor);
        // A price line here means the symbol was left out, so it is kept for the next step.
        if (!text::starts_with_upper(upper, "PRICE@")) {
            signal.symbol = std::move(upper);
            ++cursor;
        }
    }
    if (cursor < lines.size() && text::starts_with_upper(upper_at(cursor), "PRICE@")) {
        const auto pieces = text::split(lines[cursor], '@');
        signal.price = to_float(pieces[1]);
        ++cursor;
    }
    // These go by position: an unreadable line gives 0 but still uses up its place.
    if (cursor < lines.size())
        signal.sl = to_whole(lines[cursor++]);
    if (cursor < lines.size())
        signal.tp = to_whole(lines[cursor++]);
    return signal;
}
