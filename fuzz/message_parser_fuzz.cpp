// The alert text as it reaches the parser, then the signal line built from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signal/message_parser.hpp"
#include "signal/signal_file_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    (void)format_signal_line(parse_tradingview_message(message), "1718000000123");
    return 0;
}
