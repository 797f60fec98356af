/*
 * Builds number text from the shortest digits that read back as the same double, then places the
 * decimal point itself. The result therefore does not depend on the locale.
 */
#include "signal/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

std::string format_float(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";

    // Shortest round-trip digits in scientific form, e.g. "1.271e+00", "-5e-05".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    std::string out;
    if (sci.front() == '-') {
        // The sign is written first so the rest deals with digits only; negative zero keeps it and
        // becomes "-0.0".
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    const auto mantissa = sci.substr(0, e_pos);
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    std::string digits;
    for (const char c : mantissa)
        if (c != '.')
            digits.push_back(c);

    if (exponent >= -4 && exponent < 16) {
        const int n = static_cast<int>(digits.size());
        if (exponent < 0) {
            // 0.00012 has digits "12" and exponent -4, so three zeros follow the point.
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (exponent + 1 >= n) {
            // 1500 has digits "15" and exponent 3: two zeros are added, giving "1500.0".
            out += digits;
            out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
            out += ".0";
        } else {
            // 12.5 has digits "125" and exponent 1: the point goes after two digits.
            out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
            out.push_back('.');
            out += digits.substr(static_cast<std::size_t>(exponent + 1));
        }
        return out;
    }

    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = std::abs(exponent);
    // Pads the exponent to two digits, as in "5e-05".
    if (magnitude < 10)
        out.push_back('0');
    out += std::to_string(magnitude);
    return out;
}

std::string format_whole(std::int64_t value) { return std::to_string(value); }
