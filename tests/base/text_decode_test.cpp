#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace {

struct DecodeCase
{
    const char* name;
    std::string bytes;
    std::int32_t cp; // -1: ill-formed
    std::size_t len;
};

// Each case decodes from the first byte; an ill-formed start gives the length that one
// U+FFFD replaces.
TEST(Utf8Decoder, WellFormedAndMalformedSequences)
{
    const DecodeCase cases[] = {
        {"Ascii", "A", 'A', 1},
        {"TwoBytes", "\xC3\xA9", 0xE9, 2},
        {"ThreeBytes", "\xE2\x82\xAC", 0x20AC, 3},
        {"FourBytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
        {"LastCodePoint", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"LoneContinuation", "\x80X", -1, 1},
        {"OverlongTwoByteLead", "\xC0\xAF", -1, 1},
        {"OverlongThreeBytes", "\xE0\x80\xAF", -1, 1},
        {"OverlongFourBytes", "\xF0\x8F\xBF\xBF", -1, 1},
        {"Surrogate", "\xED\xA0\x80", -1, 1},
        {"AboveTheLastCodePoint", "\xF4\x90\x80\x80", -1, 1},
        {"LeadThatStartsNothing", "\xF5\x80\x80\x80", -1, 1},
        {"ByteFF", "\xFF", -1, 1},
        {"TruncatedThreeBytes", "\xE2\x82", -1, 2},
        {"TruncatedFourBytes", "\xF0\x9F\x98", -1, 3},
        {"BrokenByAscii", "\xE2\x82X", -1, 2},
        {"BrokenAtSecondByte", "\xE2(\xA1", -1, 1},
    };
    for (const auto& c : cases) {
        const auto got = text::decode_code_point(c.bytes, 0);
        EXPECT_EQ(got.cp, c.cp) << c.name;
        EXPECT_EQ(got.len, c.len) << c.name;
    }
}

} // namespace
