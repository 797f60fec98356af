#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small UTF-8 text helpers shared by the parsers.
namespace text {

// One UTF-8 character: its code point and its length in bytes. Where the bytes are no
// well-formed sequence, cp is -1 and len the length of the maximal ill-formed subpart (at
// least 1), the unit that Unicode replaces by one U+FFFD.
struct CodePoint
{
    std::int32_t cp;
    std::size_t len;
};

// Decodes the character that starts at s[i] (i < s.size()). Well-formed is as Unicode
// defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
CodePoint decode_code_point(std::string_view s, std::size_t i);

// Removes leading and trailing white space: ASCII space, tab, LF, CR, VT, FF,
// the ASCII separators 0x1C-0x1F and the Unicode space characters.
std::string_view trim(std::string_view s);

// ASCII letters to lower case; other bytes unchanged (names, schemes, file names).
std::string to_lower_ascii(std::string_view s);

// Upper case by full Unicode case mapping ("straße" -> "STRASSE"); invalid UTF-8 bytes
// pass unchanged.
std::string to_upper(std::string_view s);

std::vector<std::string_view> split(std::string_view s, char sep);

bool starts_with_upper(std::string_view upper_line, std::string_view keyword);

// The whole piece (after trimming) as a decimal number: optional sign, digits with an
// optional point and fraction (or a point and fraction), optional exponent; or
// inf/infinity/nan in any case. Anything else is not a number.
std::optional<double> parse_number(std::string_view piece);

// UTF-8 to ISO-8859-1. Returns nothing and fills *error when a character lies outside it.
std::optional<std::string> to_latin1(std::string_view utf8, std::string* error);

// ISO-8859-1 bytes to UTF-8.
std::string latin1_to_utf8(std::string_view latin1);

// Decodes UTF-8, replacing every undecodable sequence by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// The first n code points of a UTF-8 text.
std::string first_code_points(std::string_view utf8, std::size_t n);

// For a console line or log record: the control characters (U+0000-U+001F, U+007F,
// U+0080-U+009F) and the line and paragraph separators U+2028/U+2029 written as \n, \r,
// \t, \xNN or \uNNNN, and bytes that are not UTF-8 as \xNN, so that no text can move the
// cursor, ring, or start a line of its own. Everything else passes unchanged.
std::string escape_controls(std::string_view s);

// The same for text from outside (alerts, Expert Advisor reports, slave replies), with
// every backslash doubled as well: a literal "\n" in an alert then cannot pass for an
// escaped line break. Its result holds nothing that escape_controls would change.
std::string escape_outside(std::string_view s);

} // namespace text
