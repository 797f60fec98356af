// The webhook body as any caller can send it: the first byte picks the content type, the
// rest is the body. Whatever message comes out goes on through the parser and the number
// forms of the signal line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signal/message_parser.hpp"
#include "signal/number_format.hpp"
#include "webhook/alert_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static constexpr std::string_view TYPES[] = {
        "application/json", "application/json; charset=utf-8", "text/plain", ""};
    const auto type = TYPES[data[0] % std::size(TYPES)];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto result = extract_alert_message(type, body);
    if (result.outcome == AlertBody::Outcome::Message && !result.message.empty()) {
        const auto signal = parse_tradingview_message(result.message);
        (void)format_float(signal.open_lot);
        (void)format_float(signal.price);
    }
    return 0;
}
