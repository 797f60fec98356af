#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/scan_rule.hpp"
#include "signal/parsed_signal.hpp"

// A rewritten message may not grow past this. Rules that chain replacements could otherwise
// multiply a long message until memory runs out, or hold up the Telegram thread; a Telegram
// message has at most 4096 characters.
inline constexpr std::size_t MAX_SCAN_TEXT_BYTES = std::size_t{64} << 10;

// Rules trimmed and case-folded once, to be applied to many messages. Unchanging after
// construction, so one object may serve any number of threads.
class CompiledScanRules
{
public:
    CompiledScanRules() = default;
    explicit CompiledScanRules(const std::vector<ScanRule>& rules);

    // The message trimmed and rewritten by the rules in order, each on the text as the
    // earlier ones left it. Nothing when a rule would make the text longer than
    // MAX_SCAN_TEXT_BYTES.
    std::optional<std::string> apply(std::string_view message) const;

private:
    struct Rule
    {
        std::string search; // folded
        std::string item;   // folded
        std::string replace;
    };
    std::vector<Rule> rules_;
};

std::optional<std::string> apply_scan_rules(std::string_view message,
                                            const std::vector<ScanRule>& rules);

// One Telegram message as an order "[ID] ACTION SYMBOL [SL] [TP]" after the rules, or nothing
// when it reads as none. Keeps no state; the caller sets `_signal_id`.
std::optional<ParsedSignal> parse_tg_scan_message(std::string_view message,
                                                  const CompiledScanRules& rules);
std::optional<ParsedSignal> parse_tg_scan_message(std::string_view message,
                                                  const std::vector<ScanRule>& rules);
