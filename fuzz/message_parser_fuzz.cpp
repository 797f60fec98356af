// The alert text as it reaches the parser, then the number forms of the signal line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signal/message_parser.hpp"
#include "signal/number_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const auto signal = parse_tradingview_message(message);
    (void)format_float(signal.open_lot);
    (void)format_float(signal.price);
    (void)format_whole(signal.sl);
    (void)format_whole(signal.tp);
    return 0;
}
