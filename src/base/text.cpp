#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <utf8proc.h>

#include "base/special_upper_case.hpp"

namespace text {

CodePoint decode_code_point(std::string_view s, std::size_t i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return {b0, 1};
    int need = 0;
    std::int32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return {-1, 1};
    }
    std::size_t len = 1;
    for (int k = 0; k < need; ++k) {
        if (i + len >= s.size())
            return {-1, len};
        const auto b = static_cast<unsigned char>(s[i + len]);
        if (b < lo || b > hi)
            return {-1, len};
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++len;
    }
    return {cp, len};
}

namespace {

void append_utf8(std::string& out, std::int32_t cp)
{
    unsigned char buf[4];
    const auto n = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool is_space_cp(std::int32_t cp)
{
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

} // namespace

std::string_view trim(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto d = decode_code_point(s, begin);
        if (d.cp < 0 || !is_space_cp(d.cp))
            break;
        begin += d.len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        const auto d = decode_code_point(s, start);
        if (d.cp < 0 || start + d.len != end || !is_space_cp(d.cp))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string to_lower_ascii(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

std::string to_upper(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto d = decode_code_point(s, i);
        if (d.cp < 0) {
            out.append(s.substr(i, d.len));
        } else if (d.cp < 0x80) {
            out.push_back(static_cast<char>(d.cp >= 'a' && d.cp <= 'z' ? d.cp - 32 : d.cp));
        } else if (const auto special = special_upper_case(d.cp); !special.empty()) {
            out.append(special);
        } else {
            append_utf8(out, utf8proc_toupper(d.cp));
        }
        i += d.len;
    }
    return out;
}

std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

bool starts_with_upper(std::string_view upper_line, std::string_view keyword)
{
    return upper_line.substr(0, keyword.size()) == keyword;
}

namespace {

bool iequals_ascii(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<double> parse_number(std::string_view piece)
{
    auto s = trim(piece);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (iequals_ascii(s, "inf") || iequals_ascii(s, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (iequals_ascii(s, "nan"))
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();

    // Validate the shape ourselves: from_chars alone would accept a prefix.
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i]))
        ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i]))
            ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0)
        return std::nullopt;
    const std::size_t mantissa_end = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i]))
            ++i, ++exp_digits;
        if (exp_digits == 0)
            return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;

    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large becomes infinity, too small becomes zero, as a double conversion does.
        const auto mantissa = s.substr(0, mantissa_end);
        const bool all_zero = mantissa.find_first_of("123456789") == std::string_view::npos;
        const auto e = s.find_first_of("eE");
        const bool exp_negative =
            e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        value = (all_zero || exp_negative) ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::string> to_latin1(std::string_view utf8, std::string* error)
{
    std::string out;
    out.reserve(utf8.size());
    std::size_t position = 0;
    for (std::size_t i = 0; i < utf8.size(); ++position) {
        const auto d = decode_code_point(utf8, i);
        if (d.cp < 0 || d.cp > 0xFF) {
            if (error) {
                char buf[96];
                if (d.cp < 0)
                    std::snprintf(buf, sizeof buf,
                                  "'latin-1' codec can't encode byte 0x%02x in position %zu",
                                  static_cast<unsigned char>(utf8[i]), position);
                else
                    std::snprintf(buf, sizeof buf,
                                  "'latin-1' codec can't encode character '\\u%04x' in position "
                                  "%zu: ordinal not in range(256)",
                                  static_cast<unsigned>(d.cp), position);
                *error = buf;
            }
            return std::nullopt;
        }
        out.push_back(static_cast<char>(d.cp));
        i += d.len;
    }
    return out;
}

std::string latin1_to_utf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size() * 2);
    for (const char c : latin1) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::string sanitize_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto d = decode_code_point(bytes, i);
        if (d.cp < 0)
            out.append("\xEF\xBF\xBD");
        else
            out.append(bytes.substr(i, d.len));
        i += d.len;
    }
    return out;
}

std::string first_code_points(std::string_view utf8, std::size_t n)
{
    std::size_t i = 0;
    for (std::size_t count = 0; i < utf8.size() && count < n; ++count)
        i += decode_code_point(utf8, i).len;
    return std::string(utf8.substr(0, i));
}

namespace {

void append_escaped(std::string& out, std::string_view s, bool backslash)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out.reserve(out.size() + s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F) {
            if (b == '\\' && backslash)
                out.push_back('\\');
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const auto d = decode_code_point(s, i);
        if (d.cp < 0) {
            for (std::size_t k = 0; k < d.len; ++k) {
                const auto bad = static_cast<unsigned char>(s[i + k]);
                out += "\\x";
                out.push_back(HEX[bad >> 4]);
                out.push_back(HEX[bad & 0xF]);
            }
        } else if (d.cp == '\n') {
            out += "\\n";
        } else if (d.cp == '\r') {
            out += "\\r";
        } else if (d.cp == '\t') {
            out += "\\t";
        } else if (d.cp < 0x80) { // the rest of C0, and DEL
            out += "\\x";
            out.push_back(HEX[d.cp >> 4]);
            out.push_back(HEX[d.cp & 0xF]);
        } else if (d.cp <= 0x9F || d.cp == 0x2028 || d.cp == 0x2029) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(HEX[(d.cp >> shift) & 0xF]);
        } else {
            out.append(s.substr(i, d.len));
        }
        i += d.len;
    }
}

} // namespace

std::string escape_controls(std::string_view s)
{
    std::string out;
    append_escaped(out, s, false);
    return out;
}

std::string escape_outside(std::string_view s)
{
    std::string out;
    append_escaped(out, s, true);
    return out;
}

} // namespace text
