#pragma once

#include <cstdint>
#include <string_view>

namespace text {

// The upper case of a code point that becomes more than one code point ("ß" -> "SS",
// "ﬁ" -> "FI"), as UTF-8; empty for every other code point.
std::string_view special_upper_case(std::int32_t cp);

} // namespace text
