/*
 * Feeds raw alert messages to parse_tradingview_message and checks each field of the ParsedSignal
 * it returns. Most inputs sit in a table whose rows pair a message with an expected value built by
 * make, and one parameterized body compares the two. Infinities, NaN and numbers beyond the 64-bit
 * range have tests of their own, because they need checks such as std::isnan or the limits of
 * std::int64_t. The parser is a plain function with no state between calls here, so the cases can
 * run in any order.
 */
#include <cmath>
#include <ostream>

#include <gtest/gtest.h>

#include "signal/message_parser.hpp"

namespace {

struct ParseCase
{
    const char* name;
    const char* message;
    // Compared field by field by the test body, apart from _signal_id, which has to be empty
    // whatever the row says.
    ParsedSignal expected;
};

// Short test names in the runner's listing.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// An empty string or a zero stands for a field that the message does not supply. Neighbouring
// parameters share types, so swapping sl and tp, or close and action, still compiles and shows up
// only as a failing row.
ParsedSignal make(std::string close, std::string action, double lot, std::string comment,
                  std::string symbol, double price, std::int64_t sl, std::int64_t tp)
{
    ParsedSignal s;
    s.close_comment = std::move(close);
    s.open_action = std::move(action);
    s.open_lot = lot;
    s.open_comment = std::move(comment);
    s.symbol = std::move(symbol);
    s.price = price;
    s.sl = sl;
    s.tp = tp;
    return s;
}

class ParserTable : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParserTable, ParsesFieldsInPositionOrder)
{
    const auto& c = GetParam();
    const auto s = parse_tradingview_message(c.message);
    EXPECT_EQ(s.close_comment, c.expected.close_comment);
    EXPECT_EQ(s.open_action, c.expected.open_action);
    // Lot and price are doubles and may differ by a few units in the last place; the strings and
    // whole numbers have to match exactly.
    EXPECT_DOUBLE_EQ(s.open_lot, c.expected.open_lot);
    EXPECT_EQ(s.open_comment, c.expected.open_comment);
    EXPECT_EQ(s.symbol, c.expected.symbol);
    EXPECT_DOUBLE_EQ(s.price, c.expected.price);
    EXPECT_EQ(s.sl, c.expected.sl);
    EXPECT_EQ(s.tp, c.expected.tp);
    // An identifier is not part of the message text, so parsing must leave it unset for the caller
    // to fill in.
    EXPECT_FALSE(s._signal_id.has_value());
}

// Lines fill slots in the order close, open, symbol, price, stop loss, take profit, and an absent
// keyword line lets the next line move up. In "XAUUSD\nClose@5" the symbol slot is taken first, so
// "Close@5" lands in the stop loss, is no number and gives 0. Whole numbers drop their fraction
// toward zero: 450.9 gives 450 and -7.5 gives -7. Row names become test names, so they must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParserTable,
    ::testing::Values(
        ParseCase{"FullCloseAndOpen",
                  "Close@7781\nOpen@sell@0.25@7782\ngbpusd\nPrice@1.2710\n300\n450.9",
                  make("7781", "SELL", 0.25, "7782", "GBPUSD", 1.271, 300, 450)},
        ParseCase{"CloseKeepsCase", "close@AbC", make("AbC", "", 0, "", "", 0, 0, 0)},
        ParseCase{"OpenWithoutComment", "Open@buy@0.05\nusdjpy",
                  make("", "BUY", 0.05, "", "USDJPY", 0, 0, 0)},
        ParseCase{"LotNotANumber", "Open@BUY@abc@X1\nEURUSD\n-40\n1e2",
                  make("", "BUY", 0, "X1", "EURUSD", 0, -40, 100)},
        ParseCase{"PriceDirectlyAfterOpen", "Open@SELL@0.1@77\nPRICE@1950.5\n200",
                  make("", "SELL", 0.1, "77", "", 1950.5, 200, 0)},
        ParseCase{"TextAfterSecondAtIgnored", "Close@12@34", make("12", "", 0, "", "", 0, 0, 0)},
        ParseCase{"PlainTextBecomesSymbol", "Buy gold now",
                  make("", "", 0, "", "BUY GOLD NOW", 0, 0, 0)},
        ParseCase{"CloseOutOfOrderIsStopLoss", "XAUUSD\nClose@5",
                  make("", "", 0, "", "XAUUSD", 0, 0, 0)},
        ParseCase{"EmptyPriceAndTruncation", "Close@5\nXAUUSD\nPRICE@\n12.99\n-7.5",
                  make("5", "", 0, "", "XAUUSD", 0, 12, -7)},
        ParseCase{"Empty", "", ParsedSignal{}},
        ParseCase{"OnlyBlankLines", "\n  \n\t\r\n", ParsedSignal{}},
        ParseCase{"CrLfLikeLf", "Close@1\r\nOpen@buy@1@2\r\neurusd\r\n10\r\n20\r\n",
                  make("1", "BUY", 1, "2", "EURUSD", 0, 10, 20)},
        ParseCase{"BlankLinesAndPaddingIgnored", "\n  Close@1 \n\n\t Open@ buy @ 0.5 @ c \n",
                  make("1", "BUY", 0.5, "c", "", 0, 0, 0)},
        ParseCase{"CloseNotFirstIsNoClose", "Open@buy@1\nClose@9",
                  make("", "BUY", 1, "", "CLOSE@9", 0, 0, 0)},
        ParseCase{"SpaceBeforeAtIsNoKeyword", "Open @BUY",
                  make("", "", 0, "", "OPEN @BUY", 0, 0, 0)},
        ParseCase{"OpenWithoutLot", "Open@BUY", make("", "BUY", 0, "", "", 0, 0, 0)},
        ParseCase{"DecimalCommaIsNoNumber", "Open@BUY@0,1\nXAUUSD\n50pips\n10 20",
                  make("", "BUY", 0, "", "XAUUSD", 0, 0, 0)},
        ParseCase{"NegativeTruncatesTowardZero", "X\n-12.99\nnan",
                  make("", "", 0, "", "X", 0, -12, 0)},
        ParseCase{"LinesAfterTakeProfitIgnored", "X\n1\n2\n3\nClose@4",
                  make("", "", 0, "", "X", 0, 1, 2)},
        ParseCase{"ExponentAndSignedNumbers", "Open@buy@+2.5E-1\nX\nPRICE@.5\n+3\n1e3",
                  make("", "BUY", 0.25, "", "X", 0.5, 3, 1000)},
        ParseCase{"ExtraOpenPiecesIgnored", "Open@buy@1@c@d@e",
                  make("", "BUY", 1, "c", "", 0, 0, 0)},
        ParseCase{"LatinLettersUpperCased", "Open@sell@1\néclair",
                  make("", "SELL", 1, "", "ÉCLAIR", 0, 0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// Lot and price can hold infinity and NaN, but the std::int64_t fields cannot, so there such
// values fall back to 0, the same result as for text that is no number.
TEST(Parser, SpecialValuesStayInFloatFieldsButNotWholeNumbers)
{
    const auto s = parse_tradingview_message("Open@buy@inf\nX\nPRICE@-Infinity\ninf\nNaN");
    EXPECT_TRUE(std::isinf(s.open_lot) && s.open_lot > 0);
    EXPECT_TRUE(std::isinf(s.price) && s.price < 0);
    EXPECT_EQ(s.sl, 0);
    EXPECT_EQ(s.tp, 0);
    // NaN is unequal to everything, itself included, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(parse_tradingview_message("Open@buy@nan").open_lot));
}

// Casting a double that does not fit into std::int64_t is undefined behaviour, so the limit has to
// be applied before the cast. The type ends near 9.22e18: 1e30 gives its maximum and -1e30 its
// minimum.
TEST(Parser, HugeWholeNumbersSaturateInsteadOfOverflowing)
{
    const auto s = parse_tradingview_message("X\n1e30\n-1e30");
    EXPECT_EQ(s.sl, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(s.tp, std::numeric_limits<std::int64_t>::min());
}

} // namespace
