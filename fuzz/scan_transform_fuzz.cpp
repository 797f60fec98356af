// The scanner's transformation on arbitrary bytes: no crash, no hang, and every signal it
// gives is one the terminals can take.
//
// Input: the message, then up to ten rules as item, search and replace, all separated by
// NUL bytes ("BUY gold\0gold\0gold\0XAUUSD").
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "scanner/scan_transform.hpp"

namespace {

constexpr std::array<std::string_view, 6> OPEN_ACTIONS = {"BUY",       "SELL",      "BUY_STOP",
                                                          "BUY_LIMIT", "SELL_STOP", "SELL_LIMIT"};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto end = input.find('\0', start);
        pieces.push_back(input.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::vector<ScanRule> rules;
    for (std::size_t i = 1; i + 2 < pieces.size() && rules.size() < 10; i += 3)
        rules.push_back(
            {std::string(pieces[i]), std::string(pieces[i + 1]), std::string(pieces[i + 2])});

    const auto text = apply_scan_rules(pieces[0], rules);
    if (text)
        check(text->size() <= MAX_SCAN_TEXT_BYTES);
    if (rules.empty())
        check(text.has_value());

    const auto signal = parse_tg_scan_message(pieces[0], rules);
    if (!signal)
        return 0;
    check(text.has_value());
    check(signal->closes() != signal->opens());
    if (signal->opens()) {
        check(std::find(OPEN_ACTIONS.begin(), OPEN_ACTIONS.end(), signal->open_action) !=
              OPEN_ACTIONS.end());
        check(!signal->symbol.empty() && !signal->open_comment.empty());
    } else {
        check(signal->open_comment.empty());
    }
    check(signal->sl >= 0 && signal->tp >= 0);
    check(signal->open_lot == 0.0 && signal->price == 0.0);
    check(!signal->_signal_id.has_value());
    return 0;
}
