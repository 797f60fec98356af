/*
 * Runs extract_alert_message over a table of content types and bodies and checks what comes out.
 * Each row travels as a BodyCase into one parameterised test, which compares the outcome and, when
 * a message is expected, its text. The rows cover plain text, JSON with a message or an action,
 * JSON without usable data, broken JSON and nesting around the depth limit. No state is shared
 * between rows.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "webhook/alert_body.hpp"

namespace {

// {"<key>": [[[...]]]} with the object itself counted: `levels` levels in all.
std::string nested_under(const std::string& key, std::size_t levels)
{
    // One level is the object, so levels - 1 arrays are opened and closed: 64 gives 63 of each.
    // The argument must be at least 1, because the unsigned subtraction would wrap around at 0.
    return "{\"" + key + "\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

using Outcome = AlertBody::Outcome;

struct BodyCase
{
    const char* name;
    // Decides between text and JSON handling. The rows expect "application/json" to be found
    // anywhere in the value and only in this spelling, so "Application/JSON" leaves the body as
    // plain text.
    const char* content_type;
    std::string body;
    Outcome outcome;
    // Compared only for Outcome::Message. In the rows with another outcome it is just a filler.
    std::string message;
};

// Short test names in the runner's listing.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class AlertBodyTable : public ::testing::TestWithParam<BodyCase>
{
};

TEST_P(AlertBodyTable, TakesTheMessage)
{
    const auto& c = GetParam();
    const auto result = extract_alert_message(c.content_type, c.body);
    EXPECT_EQ(result.outcome, c.outcome);
    // A row expecting a message may still expect an empty one: an object with neither key, or with
    // a null message, gives Outcome::Message and "".
    if (c.outcome == Outcome::Message) {
        EXPECT_EQ(result.message, c.message);
    }
}

// Names feed the generator at the end, so they must be unique and made of letters, digits or
// underscores. The depth rows sit on both sides of the limit: 64 levels pass, 65 do not. Depth is
// judged before syntax, since 60,000 unclosed braces give TooDeep and not Invalid. The row with
// brackets inside text begins its string with an escaped quote: a scan that took that quote for
// the end would count the 100 brackets after it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AlertBodyTable,
    ::testing::Values(
        BodyCase{"PlainText", "text/plain", "Close@1234", Outcome::Message, "Close@1234"},
        BodyCase{"NoContentType", "", "Close@1", Outcome::Message, "Close@1"},
        BodyCase{"BadUtf8Replaced", "text/plain", "X\xFF", Outcome::Message, "X\xEF\xBF\xBD"},
        BodyCase{"JsonMessage", "application/json; charset=utf-8", R"({"message":"Close@9"})",
                 Outcome::Message, "Close@9"},
        BodyCase{"JsonTypeAnywhere", "x-application/json-ish", R"({"message":"A"})",
                 Outcome::Message, "A"},
        BodyCase{"JsonTypeCaseAsWritten", "Application/JSON", R"({"message":"A"})",
                 Outcome::Message, R"({"message":"A"})"},
        BodyCase{"ActionForm", "application/json", R"({"action":"SELL","symbol":"EURUSD","sl":50})",
                 Outcome::Message, "Open@SELL@0000\nEURUSD\n50\n0"},
        BodyCase{"ActionDefaults", "application/json", R"({"action":"BUY"})", Outcome::Message,
                 "Open@BUY@0000\nXAUUSD\n0\n0"},
        BodyCase{"ActionFloatAndNull", "application/json", R"({"action":null,"sl":1.5,"tp":2})",
                 Outcome::Message, "Open@None@0000\nXAUUSD\n1.5\n2"},
        BodyCase{"MessageWinsOverAction", "application/json", R"({"message":"M","action":"BUY"})",
                 Outcome::Message, "M"},
        BodyCase{"NeitherKey", "application/json", R"({"symbol":"XAUUSD"})", Outcome::Message, ""},
        BodyCase{"NullMessageIsEmpty", "application/json", R"({"message":null})", Outcome::Message,
                 ""},
        BodyCase{"EmptyObject", "application/json", "{}", Outcome::NoData, ""},
        BodyCase{"EmptyList", "application/json", "[]", Outcome::NoData, ""},
        BodyCase{"Null", "application/json", "null", Outcome::NoData, ""},
        BodyCase{"False", "application/json", "false", Outcome::NoData, ""},
        BodyCase{"Zero", "application/json", "0", Outcome::NoData, ""},
        BodyCase{"EmptyString", "application/json", "\"\"", Outcome::NoData, ""},
        BodyCase{"List", "application/json", "[1]", Outcome::NotObject, ""},
        BodyCase{"String", "application/json", "\"Close@1\"", Outcome::NotObject, ""},
        BodyCase{"Number", "application/json", "12", Outcome::NotObject, ""},
        BodyCase{"InvalidJson", "application/json", "{nope", Outcome::Invalid, ""},
        BodyCase{"EmptyBodyIsInvalidJson", "application/json", "", Outcome::Invalid, ""},
        BodyCase{"MessageNotText", "application/json", R"({"message":123})", Outcome::Invalid, ""},
        BodyCase{"ActionAtTheDepthLimit", "application/json", nested_under("action", 64),
                 Outcome::Message,
                 "Open@" + std::string(63, '[') + std::string(63, ']') + "@0000\nXAUUSD\n0\n0"},
        BodyCase{"ActionOneLevelTooDeep", "application/json", nested_under("action", 65),
                 Outcome::TooDeep, ""},
        // Each of these ended the process with a stack overflow.
        BodyCase{"ActionSixtyThousandDeep", "application/json", nested_under("action", 60'000),
                 Outcome::TooDeep, ""},
        BodyCase{"SymbolSixtyThousandDeep", "application/json",
                 R"({"action": "BUY", "symbol": )" + std::string(60'000, '[') +
                     std::string(60'000, ']') + "}",
                 Outcome::TooDeep, ""},
        BodyCase{"DeepButUnclosed", "application/json", std::string(60'000, '{'), Outcome::TooDeep,
                 ""},
        BodyCase{"BracketsInsideTextDoNotCount", "application/json",
                 R"({"message": "\")" + std::string(100, '[') + R"("})", Outcome::Message,
                 "\"" + std::string(100, '[')}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
