/*
 * Pins down the exact text produced for numbers and the exact text accepted as numbers, together
 * with upper-casing and UTF-8 repair. Each of the three larger topics has a case struct, a
 * parameterized fixture and a table, and the PrintTo overloads make a failing row show its name.
 * The expected values are literal text or bytes, so a change of a single digit, sign or byte is
 * caught. The functions under test take a value and return a value, so no test depends on another.
 */
#include <cmath>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "signal/number_format.hpp"

namespace {

struct FloatCase
{
    const char* name;
    double value;
    const char* text;
};

// Short test names in the runner's listing.
void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

class FloatForm : public ::testing::TestWithParam<FloatCase>
{
};

TEST_P(FloatForm, ShortestRoundTripText)
{
    // Comparing text rather than values tells -0.0 from 0.0, which are equal as doubles.
    EXPECT_EQ(format_float(GetParam().value), GetParam().text);
}

// Values from 0.0001 up to 1e15 are expected in positional form, with ".0" added to whole ones;
// 0.00001 and 1e16 switch to an exponent of at least two digits, as in "1e-05". The digits are the
// fewest that read back as the same double: 2750.50 needs just "2750.5", while 0.1 + 0.2 is not
// the double nearest to 0.3 and needs all 17 digits.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatForm,
    ::testing::Values(FloatCase{"Zero", 0.0, "0.0"}, FloatCase{"NegativeZero", -0.0, "-0.0"},
                      FloatCase{"Quarter", 0.25, "0.25"}, FloatCase{"Price", 1.271, "1.271"},
                      FloatCase{"TrailingZeroDropped", 2750.50, "2750.5"},
                      FloatCase{"WholeGetsPointZero", 100.0, "100.0"}, FloatCase{"One", 1.0, "1.0"},
                      FloatCase{"SmallestPositional", 0.0001, "0.0001"},
                      FloatCase{"FirstExponentBelow", 0.00001, "1e-05"},
                      FloatCase{"ExponentWithFraction", 1.5e-7, "1.5e-07"},
                      FloatCase{"LargestPositional", 1e15, "1000000000000000.0"},
                      FloatCase{"FirstExponentAbove", 1e16, "1e+16"},
                      FloatCase{"ThreeDigitExponent", 1.25e100, "1.25e+100"},
                      FloatCase{"ShortestDigits", 0.1 + 0.2, "0.30000000000000004"},
                      FloatCase{"Negative", -40.5, "-40.5"},
                      FloatCase{"Inf", std::numeric_limits<double>::infinity(), "inf"},
                      FloatCase{"MinusInf", -std::numeric_limits<double>::infinity(), "-inf"},
                      FloatCase{"NaN", std::numeric_limits<double>::quiet_NaN(), "nan"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WholeForm, SignAndNoLeadingZeros)
{
    EXPECT_EQ(format_whole(0), "0");
    EXPECT_EQ(format_whole(300), "300");
    EXPECT_EQ(format_whole(-40), "-40");
}

struct NumberCase
{
    const char* name;
    const char* text;
    bool is_number;
    // Has a meaning only when is_number is true; refused rows carry a filler 0.
    double value;
};

// Short test names in the runner's listing.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberReading : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(NumberReading, AcceptsOnlyWholeDecimalNumbers)
{
    const auto& c = GetParam();
    const auto v = text::parse_number(c.text);
    // Has to be an ASSERT: going on after a mismatch could dereference an empty optional below.
    ASSERT_EQ(v.has_value(), c.is_number);
    // A row expecting NaN would be checked for acceptance alone, since NaN fails every equality
    // check.
    if (c.is_number && !std::isnan(c.value)) {
        EXPECT_DOUBLE_EQ(*v, c.value);
    }
}

// The whole piece has to be a number once the padding is gone, so "50pips" and "10 20" are refused
// rather than read as 50 and 10. Being out of range is no reason to refuse: 1e999 reads as
// infinity and 1e-999 as 0. Hexadecimal, digit separators and an exponent without digits are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Pieces, NumberReading,
    ::testing::Values(
        NumberCase{"Integer", "300", true, 300}, NumberCase{"Padded", " \t1.5 ", true, 1.5},
        NumberCase{"LeadingPoint", ".5", true, 0.5}, NumberCase{"TrailingPoint", "5.", true, 5},
        NumberCase{"PlusSign", "+2", true, 2}, NumberCase{"Exponent", "2.5E-2", true, 0.025},
        NumberCase{"Overflow", "1e999", true, std::numeric_limits<double>::infinity()},
        NumberCase{"Underflow", "1e-999", true, 0.0},
        NumberCase{"InfinityWord", "-INFINITY", true, -std::numeric_limits<double>::infinity()},
        NumberCase{"Empty", "", false, 0}, NumberCase{"OnlySign", "-", false, 0},
        NumberCase{"OnlyPoint", ".", false, 0}, NumberCase{"Comma", "0,1", false, 0},
        NumberCase{"Unit", "50pips", false, 0}, NumberCase{"TwoNumbers", "10 20", false, 0},
        NumberCase{"BareExponent", "1e", false, 0}, NumberCase{"Hex", "0x10", false, 0},
        NumberCase{"NanWithPayload", "nan(1)", false, 0},
        NumberCase{"Underscore", "1_000", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct UpperCase
{
    const char* name;
    const char* text;
    const char* upper;
};

void PrintTo(const UpperCase& c, std::ostream* os) { *os << c.name; }

class UpperCasing : public ::testing::TestWithParam<UpperCase>
{
};

TEST_P(UpperCasing, UsesTheFullCaseMapping)
{
    EXPECT_EQ(text::to_upper(GetParam().text), GetParam().upper);
}

INSTANTIATE_TEST_SUITE_P(Texts, UpperCasing,
                         ::testing::Values(UpperCase{"Ascii", "eurUsd 1.5@x", "EURUSD 1.5@X"},
                                           UpperCase{"LatinOneLetter", "caf\u00E9", "CAF\u00C9"},
                                           // Not U+1E9E, which Latin-1 lacks.
                                           UpperCase{"SharpS", "stra\u00DFe", "STRASSE"},
                                           UpperCase{"NApostrophe", "\u0149", "\u02BCN"},
                                           UpperCase{"FiLigature", "\uFB01x", "FIX"},
                                           UpperCase{"GreekWithIota", "\u1FB3", "\u0391\u0399"},
                                           UpperCase{"CyrillicSimple", "\u0436", "\u0416"},
                                           UpperCase{"InvalidBytesKept", "a\xFF-b", "A\xFF-B"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Decoding, UndecodableBytesBecomeReplacementCharacters)
{
    EXPECT_EQ(text::sanitize_utf8("ok"), "ok");
    // The literals are split because a hex escape takes in every hex digit that follows it:
    // "\xFFb" would be a single escape, not the byte FF and a letter.
    EXPECT_EQ(text::sanitize_utf8("a\xFF"
                                  "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A truncated sequence is one replacement, and the next character survives.
    EXPECT_EQ(text::sanitize_utf8("\xE2\x82"
                                  "A"),
              "\xEF\xBF\xBD"
              "A");
    // These three bytes would encode the surrogate U+D800, which UTF-8 forbids. ED cannot be
    // followed by A0, so no valid sequence even begins and each byte gets a replacement of its
    // own, unlike the truncated sequence above.
    EXPECT_EQ(text::sanitize_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
