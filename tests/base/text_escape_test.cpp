#include <gtest/gtest.h>

#include "base/text.hpp"

namespace {

struct EscapeCase
{
    const char* name;
    std::string in;
    std::string controls; // escape_controls
    std::string outside;  // escape_outside
};

TEST(TextEscape, ControlsAreEscapedAndEverythingElsePasses)
{
    const EscapeCase cases[] = {
        {"LineBreaksAndTab", "a\nb\rc\td", "a\\nb\\rc\\td", "a\\nb\\rc\\td"},
        {"TerminalSequences", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07",
         "\\x1b[2J\\x1b]0;title\\x07"},
        {"NulVtFfDel", std::string("a\0b\x0b\x0c\x7f", 6), "a\\x00b\\x0b\\x0c\\x7f",
         "a\\x00b\\x0b\\x0c\\x7f"},
        {"C1ControlsAsCodePoints", "x\xC2\x85y\xC2\x9B", "x\\u0085y\\u009b", "x\\u0085y\\u009b"},
        {"LineAndParagraphSeparators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029", "a\\u2028b\\u2029"},
        {"InvalidBytesOneByOne", "a\xFF\xE2\x80z", "a\\xff\\xe2\\x80z", "a\\xff\\xe2\\x80z"},
        {"VietnameseChineseEmoji", "Mua vàng ở giá 买入黄金 🚀", "Mua vàng ở giá 买入黄金 🚀",
         "Mua vàng ở giá 买入黄金 🚀"},
        {"NoBreakSpaceAndLatin1Pass", "1\xC2\xA0\xC3\xA9", "1\xC2\xA0\xC3\xA9",
         "1\xC2\xA0\xC3\xA9"},
        {"BackslashOnlyOutside", "C:\\Users\\mt5\\n", "C:\\Users\\mt5\\n",
         "C:\\\\Users\\\\mt5\\\\n"},
        {"LiteralBackslashNVersusLineBreak", "a\\nb\nc", "a\\nb\\nc", "a\\\\nb\\nc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::escape_controls(c.in), c.controls) << c.name;
        EXPECT_EQ(text::escape_outside(c.in), c.outside) << c.name;
        // What escape_outside hands on, the console's own pass leaves as it is.
        EXPECT_EQ(text::escape_controls(c.outside), c.outside) << c.name;
    }
}

} // namespace
