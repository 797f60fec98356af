#include <limits>
#include <ostream>

#include <gtest/gtest.h>

#include "scanner/scan_transform.hpp"

namespace {

using Rules = std::vector<ScanRule>;

std::optional<ParsedSignal> open(std::string action, std::string id, std::string symbol,
                                 std::int64_t sl = 0, std::int64_t tp = 0)
{
    ParsedSignal s;
    s.open_action = std::move(action);
    s.open_comment = std::move(id);
    s.symbol = std::move(symbol);
    s.sl = sl;
    s.tp = tp;
    return s;
}

std::optional<ParsedSignal> close(std::string id, std::string symbol = "", std::int64_t sl = 0,
                                  std::int64_t tp = 0)
{
    ParsedSignal s;
    s.close_comment = std::move(id);
    s.symbol = std::move(symbol);
    s.sl = sl;
    s.tp = tp;
    return s;
}

const std::optional<ParsedSignal> nothing;

struct TransformCase
{
    const char* name;
    std::string message;
    std::optional<ParsedSignal> expected;
    Rules rules = {};
};

void PrintTo(const TransformCase& c, std::ostream* os) { *os << c.name; }

class TransformTable : public ::testing::TestWithParam<TransformCase>
{
};

TEST_P(TransformTable, ReadsOrderAfterRules)
{
    const auto& c = GetParam();
    const auto got = parse_tg_scan_message(c.message, c.rules);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.message;
    if (!got) {
        return;
    }
    const auto& e = *c.expected;
    EXPECT_EQ(got->close_comment, e.close_comment);
    EXPECT_EQ(got->open_action, e.open_action);
    EXPECT_EQ(got->open_comment, e.open_comment);
    EXPECT_EQ(got->symbol, e.symbol);
    EXPECT_EQ(got->sl, e.sl);
    EXPECT_EQ(got->tp, e.tp);
    EXPECT_EQ(got->open_lot, 0.0);
    EXPECT_EQ(got->price, 0.0);
    EXPECT_FALSE(got->_signal_id.has_value());
}

constexpr std::int64_t MAX_PIPS = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, TransformTable,
    ::testing::Values(
        TransformCase{"IdActionSymbolStops", "12345 BUY GOLD 100 200",
                      open("BUY", "12345", "GOLD", 100, 200)},
        TransformCase{"WordInStopLossPosition", "Sell eurusd now", open("SELL", "0", "EURUSD")},
        TransformCase{"LabelsTakeTheirPositions", "BUY XAUUSD SL 30 TP 60",
                      open("BUY", "0", "XAUUSD", 0, 30)},
        TransformCase{"FractionalStopLoss", "BUY XAUUSD 2650.5 2670",
                      open("BUY", "0", "XAUUSD", 0, 2670)},
        TransformCase{"IdBeforeClose", "777 CLOSE", close("777")},
        TransformCase{"NumberAfterCloseIsNoId", "CLOSE 777", close("0")},
        TransformCase{"ClosedStartsWithClose", "Trade closed, +50 pips", close("0")},
        TransformCase{"LimitTakenAsSymbol", "Buy limit XAUUSD 2350",
                      open("BUY", "0", "LIMIT", 0, 2350)},
        TransformCase{"SymbolWithDigitsIsNone", "BUY US30", nothing},
        TransformCase{"NoActionWord", "XAUUSD looks strong", nothing},
        TransformCase{"RuleRenamesSymbol", "BUY gold 50 100", open("BUY", "0", "XAUUSD", 50, 100),
                      Rules{{"GOLD", "GOLD", "XAUUSD"}}},
        TransformCase{"GuideExample", "BUY được giá GOLD hiện tại rất ngon",
                      open("BUY", "0", "GOLD"), Rules{{"BUY", "GOLD", "BUY GOLD"}}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Actions, TransformTable,
    ::testing::Values(
        TransformCase{"LowerWithBang", "buy! eurusd", open("BUY", "0", "EURUSD")},
        TransformCase{"MixedInParentheses", "(Sell) eurusd", open("SELL", "0", "EURUSD")},
        TransformCase{"CloseWithColon", "close: eurusd", close("0", "EURUSD")},
        TransformCase{"PendingWordsWithPunctuation", "[Buy_Limit], eurusd 10 20",
                      open("BUY_LIMIT", "0", "EURUSD", 10, 20)},
        TransformCase{"SellStopQuestion", "sell_stop? gbpusd", open("SELL_STOP", "0", "GBPUSD")},
        TransformCase{"CloseBuyIsClose", "9 CloseBuy eurusd", close("9", "EURUSD")},
        TransformCase{"CloseSellIsClose", "closesell", close("0")},
        TransformCase{"ClosesBeforeBuy", "position closes, BUY later", close("0", "BUY")},
        TransformCase{"ClosesWithId", "55 closes now", close("55", "NOW")},
        // "closing" does not start with "close".
        TransformCase{"ClosingIsNoClose", "closing BUY eurusd", open("BUY", "0", "EURUSD")},
        TransformCase{"ClosedWithIdAfter", "CLOSED 55", close("0")},
        TransformCase{"CloseWithTrailingDot", "close. eurusd", close("0", "EURUSD")},
        TransformCase{"CloseAll", "42 CLOSE_ALL", close("42")},
        TransformCase{"NoSymbolForOpenIsNothing", "BUY", nothing},
        TransformCase{"HyphenatedIsNoAction", "SELL-LIMIT eurusd", nothing}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Symbols, TransformTable,
    ::testing::Values(
        TransformCase{"NowTakenAsSymbol", "BUY NOW XAUUSD", open("BUY", "0", "NOW")},
        TransformCase{"NeverASymbolWord", "BUY the dip", nothing},
        TransformCase{"NeverASymbolAnd", "12 SELL and EURUSD", nothing},
        TransformCase{"OneLetterIsNoSymbol", "BUY X 10 20", nothing},
        TransformCase{"AnActionWordAsSymbol", "BUY SELL 10", open("BUY", "0", "SELL", 10)},
        TransformCase{"NumberAfterActionIsNoId", "BUY 123 EURUSD", nothing},
        TransformCase{"Cyrillic", "sell золото 10 20", open("SELL", "0", "ЗОЛОТО", 10, 20)},
        TransformCase{"Vietnamese", "mua BUY vàng", open("BUY", "0", "VÀNG")},
        TransformCase{"Chinese", "BUY 黄金 5", open("BUY", "0", "黄金", 5)},
        // A combining accent is no letter: decomposed "và" is not letters only.
        TransformCase{"CombiningMarkIsNoLetter", "BUY va\xCC\x80ng", nothing},
        // Full case mapping: needs text::to_upper to map ß to SS.
        TransformCase{"SharpSUpperCasedInFull", "buy straße 10 20",
                      open("BUY", "0", "STRASSE", 10, 20)}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    IdsAndNumbers, TransformTable,
    ::testing::Values(
        TransformCase{"LaterIdWins", "111 222 BUY EURUSD", open("BUY", "222", "EURUSD")},
        TransformCase{"NegativeIdKeepsSign", "-123 BUY EURUSD", open("BUY", "-123", "EURUSD")},
        TransformCase{"IdLosesTrailingDot", "123. BUY EURUSD", open("BUY", "123", "EURUSD")},
        TransformCase{"DecimalIsNoId", "1.5 BUY EURUSD", open("BUY", "0", "EURUSD")},
        TransformCase{"HashIsNoId", "#123 BUY EURUSD", open("BUY", "0", "EURUSD")},
        TransformCase{"CommaThousands", "BUY EURUSD 1,000 2,5", open("BUY", "0", "EURUSD", 1, 0)},
        TransformCase{"CommaAtEnds", "BUY EURUSD ,30, 40.", open("BUY", "0", "EURUSD", 30, 40)},
        TransformCase{"InfAndNan", "BUY EURUSD inf nan", open("BUY", "0", "EURUSD")},
        TransformCase{"SignedInfinity", "BUY EURUSD -Infinity +INF", open("BUY", "0", "EURUSD")},
        TransformCase{"NegativeStopLoss", "BUY EURUSD -50 60", open("BUY", "0", "EURUSD", 0, 60)},
        TransformCase{"ZeroAndFraction", "BUY EURUSD 0 0.5", open("BUY", "0", "EURUSD")},
        TransformCase{"PlusAndExponent", "BUY EURUSD +50 1e2", open("BUY", "0", "EURUSD", 50, 100)},
        TransformCase{"HugeClampedOverflowZero", "BUY EURUSD 1e30 1e400",
                      open("BUY", "0", "EURUSD", MAX_PIPS, 0)},
        TransformCase{"DotsDoNotTakePosition", "BUY ... EURUSD ... 30 !! 40",
                      open("BUY", "0", "EURUSD", 30, 40)},
        TransformCase{"ReadingStopsAfterTakeProfit", "BUY EURUSD 10 20 30",
                      open("BUY", "0", "EURUSD", 10, 20)}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    TextAround, TransformTable,
    ::testing::Values(TransformCase{"Empty", "", nothing},
                      TransformCase{"OnlyWhiteSpace", " \t\r\n\xC2\xA0", nothing},
                      TransformCase{"LinesAreSpaces", "12345\r\nBUY\nGOLD\r\n100\n200",
                                    open("BUY", "12345", "GOLD", 100, 200)},
                      TransformCase{"UnicodeSpaces",
                                    "BUY\xC2\xA0"
                                    "EURUSD\xE3\x80\x80"
                                    "10\xE2\x80\x83"
                                    "20",
                                    open("BUY", "0", "EURUSD", 10, 20)},
                      TransformCase{"ZeroWidthSpaceJoins",
                                    "BUY\xE2\x80\x8B"
                                    "EURUSD",
                                    nothing},
                      TransformCase{"VietnameseAround",
                                    "Anh em vào lệnh: 12345 BUY GOLD 100 200 chúc may mắn!",
                                    open("BUY", "12345", "GOLD", 100, 200)},
                      TransformCase{"CyrillicAround", "Сигнал №7: 555 SELL EURUSD 40 80 удачи!",
                                    open("SELL", "555", "EURUSD", 40, 80)},
                      TransformCase{"InvalidUtf8Around", "\xFF\xC3 BUY EURUSD \xE2\x82 9",
                                    open("BUY", "0", "EURUSD", 0, 9)}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    WithRules, TransformTable,
    ::testing::Values(
        TransformCase{"LaterRuleSeesEarlierRewrite", "BUY VÀNG 10 20",
                      open("BUY", "0", "XAUUSD", 10, 20),
                      Rules{{"vàng", "vàng", "GOLD"}, {"gold", "GOLD", "XAUUSD"}}},
        TransformCase{"RulesRunInListOrder", "BUY VÀNG 10 20", open("BUY", "0", "GOLD", 10, 20),
                      Rules{{"gold", "GOLD", "XAUUSD"}, {"vàng", "vàng", "GOLD"}}},
        TransformCase{"RuleMakesTheAction", "Mua vàng 30 60", open("BUY", "0", "XAUUSD", 30, 60),
                      Rules{{"mua", "mua", "BUY"}, {"vàng", "vàng", "XAUUSD"}}},
        TransformCase{"CyrillicRule", "ПОКУПКА золото", open("BUY", "0", "XAUUSD"),
                      Rules{{"покупка", "покупка", "BUY"}, {"ЗОЛОТО", "золото", "XAUUSD"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RuleCase
{
    const char* name;
    std::string message;
    Rules rules;
    std::optional<std::string> expected;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class RuleTable : public ::testing::TestWithParam<RuleCase>
{
};

TEST_P(RuleTable, RewritesText)
{
    const auto& c = GetParam();
    EXPECT_EQ(apply_scan_rules(c.message, c.rules), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTable,
    ::testing::Values(
        RuleCase{"NoRulesOnlyTrims", "  BUY gold \n", {}, "BUY gold"},
        RuleCase{
            "EveryOccurrenceAnyCase", "gold Gold GOLD", {{"GoLd", "gold", "XAU"}}, "XAU XAU XAU"},
        RuleCase{"SearchIsSubstringNotWord", "BUY GOLDEN", {{"BUY", "old", "SELL"}}, "SELL GOLDEN"},
        RuleCase{"SearchMissingNoChange", "BUY gold", {{"gold", "silver", "XAU"}}, "BUY gold"},
        RuleCase{"EmptySearchNeverFires", "BUY gold", {{"gold", "", "XAU"}}, "BUY gold"},
        RuleCase{"BlankSearchNeverFires", "BUY gold", {{"gold", " \t", "XAU"}}, "BUY gold"},
        RuleCase{"EmptyItemChangesNothing", "BUY gold", {{"", "gold", "XAU"}}, "BUY gold"},
        RuleCase{"FieldsTrimmed", "BUY gold", {{" gold ", " GOLD\t", "  XAUUSD "}}, "BUY XAUUSD"},
        RuleCase{"EmptyReplaceDeletes", "BUY!!! gold", {{"!", "buy", ""}}, "BUY gold"},
        RuleCase{"DotIsLiteral", "1.5 x", {{".", ".", ""}}, "15 x"},
        RuleCase{"PatternCharactersLiteral",
                 "a+b a.b (x)* ab",
                 {{"a+b", "+", "P"}, {"(x)*", "*", "Q"}},
                 "P a.b Q ab"},
        RuleCase{"BackslashesAsTyped",
                 "BUY gold",
                 {{"gold", "gold", R"(\1\g<0>\n$&\\)"}},
                 R"(BUY \1\g<0>\n$&\\)"},
        RuleCase{"ReplaceNotRescanned", "aa", {{"a", "a", "aa"}}, "aaaa"},
        RuleCase{"VietnameseCaseFolded", "MUA VÀNG ĐI", {{"vàng", "Vàng", "GOLD"}}, "MUA GOLD ĐI"},
        RuleCase{"CyrillicCaseFolded",
                 "Купить ЗОЛОТО",
                 {{"золото", "ЗОЛОТО", "XAUUSD"}},
                 "Купить XAUUSD"},
        RuleCase{"FullFoldingMatchesSharpS", "STRASSE Straße", {{"straße", "STRASSE", "X"}}, "X X"},
        RuleCase{"NoMatchInsideAFolding", "ß s", {{"s", "s", "X"}}, "ß X"},
        RuleCase{"InvalidBytesKept", "\xFF gold \xC3", {{"GOLD", "gold", "XAU"}}, "\xFF XAU \xC3"},
        // Each byte of a broken sequence stands for itself: "\xE2\x82" is two bytes to match,
        // not one broken character that a lone "\xE2" would match too.
        RuleCase{"BrokenSequencesMatchByteForByte",
                 "a\xE2X b\xE2\x82Y",
                 {{"\xE2\x82", "\xE2\x82", "Q"}},
                 "a\xE2X bQY"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanRuleGrowth, RulesThatMultiplyTheTextGiveNothing)
{
    // Each rule multiplies the text fiftyfold; the third would pass 64 KiB.
    const ScanRule amplify{"a", "a", std::string(50, 'a')};
    const std::string message(20, 'a');
    EXPECT_TRUE(apply_scan_rules(message, {amplify, amplify}).has_value());
    EXPECT_FALSE(apply_scan_rules(message, {amplify, amplify, amplify}).has_value());
    EXPECT_FALSE(parse_tg_scan_message("BUY EURUSD " + message, {amplify, amplify, amplify}));
}

} // namespace
