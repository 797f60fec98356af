// The Expert Advisor's shared logic (ea/Include/Velquor), compiled as C++ over a fake
// terminal: signal lines against fake accounts, checked by the trade requests they make
// and the feedback records they leave.

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_terminal.hpp"

// clang-format off
#include <Velquor/Text.mqh>
#include <Velquor/Signal.mqh>
#include <Velquor/Types.mqh>
#include <Velquor/Report.mqh>
#include <Velquor/Files.mqh>
#include <Velquor/Symbols.mqh>
#include "fake_account.hpp"
#include <Velquor/Engine.mqh>
// clang-format on

#include "signal/feedback_monitor.hpp"
#include "signal/message_parser.hpp"
#include "signal/signal_file_writer.hpp"

namespace {

using Requests = std::vector<std::string>;

// Signal ids are milliseconds; the fake clock stands at NOW_MS.
constexpr long long NOW_MS = 1718000000LL * 1000;
const std::string FRESH = std::to_string(NOW_MS - 500);

struct Settings
{
    long magic = 0;
    int slippage = 30;
    int max_age = 60;
    bool read_common = false;
    bool feedback_common = false;
    std::string map;
};

std::vector<std::string> fields_of(const std::string& record)
{
    std::vector<std::string> out;
    std::stringstream in(record);
    for (std::string field; std::getline(in, field, '\t');)
        out.push_back(field);
    return out;
}

class EaLogic : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reset_fake_terminal();
        auto& t = fake_terminal();
        t.symbols = {fx5("EURUSD", 1.085), jpy3("USDJPY", 155.0), fx4("GBPUSD", 1.27),
                     metal2("XAUUSD", 2350.0)};
    }
    void start(const Settings& s = {})
    {
        engine.Setup(s.magic, s.slippage, s.max_age, s.read_common, s.feedback_common,
                     string(s.map.c_str()));
    }
    void signal(const std::string& line) { fake_terminal().local_files["mt_signal.txt"] = line; }
    std::string feedback() const
    {
        const auto& files = fake_terminal().local_files;
        const auto it = files.find("mt_feedback.txt");
        return it == files.end() ? "" : it->second;
    }

    VqEngine engine;
};

// ---- one signal, one account: requests and feedback ----

struct Case
{
    const char* name;
    std::string line; // "ID" stands for a fresh signal id
    std::function<void(FakeTerminal&)> account;
    Settings settings;
    std::string status;
    std::string short_has;
    Requests requests;
    std::vector<std::string> detail_has = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void no_change(FakeTerminal&) {}

FakeOrder position(unsigned long ticket, const std::string& symbol, const std::string& comment,
                   long magic = 0)
{
    return FakeOrder{ticket, symbol, comment, magic, false, true, 0.1, 1.0, 0, 0};
}

FakeOrder pending(unsigned long ticket, const std::string& symbol, const std::string& comment)
{
    return FakeOrder{ticket, symbol, comment, 0, true, true, 0.1, 1.0, 0, 0};
}

const std::vector<Case> CASES = {
    // Every open action; stops in pips from the fill price on 5-, 3-, 4- and 2-digit quotes.
    {"BuyFiveDigitsStopsFromTheFill",
     "ID||BUY|0.1|7782|EURUSD|0.0|20|40",
     no_change,
     {},
     "OK",
     "BUY EURUSD 0.1 opened at 1.08502",
     {"open BUY EURUSD 0.1 price=0 sl=0 tp=0 magic=0 slippage=30 comment=7782",
      "stops 5001 EURUSD sl=1.08302 tp=1.08902"},
     {"[Open] BUY EURUSD 0.1 at 1.08502: OK ticket 5001", "[Stops] SL 1.08302 TP 1.08902: OK"}},
    {"SellThreeDigitsPipIsTenPoints",
     "ID||SELL|0.2||USDJPY|0.0|30|50",
     no_change,
     {},
     "OK",
     "SELL USDJPY 0.2 opened at 155.000",
     {"open SELL USDJPY 0.2 price=0 sl=0 tp=0 magic=0 slippage=30 comment=",
      "stops 5001 USDJPY sl=155.3 tp=154.5"}},
    {"SellFourDigitsPipIsOnePoint",
     "ID||SELL|1||GBPUSD|0.0|10|0",
     no_change,
     {},
     "OK",
     "opened",
     {"open SELL GBPUSD 1 price=0 sl=0 tp=0 magic=0 slippage=30 comment=",
      "stops 5001 GBPUSD sl=1.271 tp=0"}},
    {"NeitherCloseNorOpenIsNothingToDo",
     "ID|||0.01||XAUUSD|0.0|300|450",
     no_change,
     {},
     "OK",
     "nothing to do",
     {}},
    {"BuyTwoDigitsGoldPipIsOnePoint",
     "ID||BUY|0.01||XAUUSD|2350.5|300|450",
     no_change,
     {},
     "OK",
     "opened",
     {"open BUY XAUUSD 0.01 price=0 sl=0 tp=0 magic=0 slippage=30 comment=",
      "stops 5001 XAUUSD sl=2347.02 tp=2354.52"}},
    {"SlippageMovesTheStopsWithTheFill",
     "ID||BUY|0.1||EURUSD|0.0|20|0",
     [](FakeTerminal& t) { t.fill_shift = 0.00005; },
     {},
     "OK",
     "opened at 1.08507",
     {"open BUY EURUSD 0.1 price=0 sl=0 tp=0 magic=0 slippage=30 comment=",
      "stops 5001 EURUSD sl=1.08307 tp=0"}},
    {"NoStopsNoSecondRequest",
     "ID||BUY|0.1||EURUSD|0.0|0|0",
     no_change,
     {},
     "OK",
     "opened",
     {"open BUY EURUSD 0.1 price=0 sl=0 tp=0 magic=0 slippage=30 comment="}},
    {"BuyLimitStopsFromItsPrice",
     "ID||BUY_LIMIT|0.1|L1|EURUSD|1.08|20|30",
     no_change,
     {},
     "OK",
     "BUY_LIMIT EURUSD 0.1 placed at 1.08000",
     {"open BUY_LIMIT EURUSD 0.1 price=1.08 sl=1.078 tp=1.083 magic=0 slippage=30 comment=L1"}},
    {"SellLimit",
     "ID||SELL_LIMIT|0.1||USDJPY|156.25|10|10",
     no_change,
     {},
     "OK",
     "placed",
     {"open SELL_LIMIT USDJPY 0.1 price=156.25 sl=156.35 tp=156.15 magic=0 slippage=30 comment="}},
    {"BuyStop",
     "ID||BUY_STOP|0.5||GBPUSD|1.2750|25|0",
     no_change,
     {},
     "OK",
     "placed",
     {"open BUY_STOP GBPUSD 0.5 price=1.275 sl=1.2725 tp=0 magic=0 slippage=30 comment="}},
    {"SellStop",
     "ID||SELL_STOP|0.1||XAUUSD|2340.0|0|500",
     no_change,
     {},
     "OK",
     "placed",
     {"open SELL_STOP XAUUSD 0.1 price=2340 sl=0 tp=2335 magic=0 slippage=30 comment="}},
    {"PendingWithoutPriceIsRejected",
     "ID||BUY_LIMIT|0.1||EURUSD|0.0|0|0",
     no_change,
     {},
     "REJECTED",
     "BUY_LIMIT needs a price",
     {},
     {"[Open] REJECTED: BUY_LIMIT needs a price"}},
    {"UnknownActionIsRejected",
     "ID||HOLD|0.1||EURUSD|0.0|0|0",
     no_change,
     {},
     "REJECTED",
     "unknown action HOLD",
     {}},

    // Lots: rounded down to the step, kept within the limits; what cannot trade is refused.
    {"LotRoundedDownToTheStepIsPartial",
     "ID||BUY|0.129||EURUSD|0.0|0|0",
     no_change,
     {},
     "PARTIAL",
     "opened",
     {"open BUY EURUSD 0.12 price=0 sl=0 tp=0 magic=0 slippage=30 comment="},
     {"[Open] lot 0.129 changed to 0.12 (step 0.01, min 0.01, max 100)"}},
    {"LotOnTheStepStaysDespiteBinaryFractions",
     "ID||BUY|0.3||EURUSD|0.0|0|0",
     [](FakeTerminal& t) {
         t.symbol("EURUSD")->volume_step = t.symbol("EURUSD")->volume_min = 0.1;
     },
     {},
     "OK",
     "opened",
     {"open BUY EURUSD 0.3 price=0 sl=0 tp=0 magic=0 slippage=30 comment="}},
    {"LotAboveTheMaximumIsCapped",
     "ID||SELL|250||EURUSD|0.0|0|0",
     no_change,
     {},
     "PARTIAL",
     "opened",
     {"open SELL EURUSD 100 price=0 sl=0 tp=0 magic=0 slippage=30 comment="}},
    {"LotBelowTheMinimumIsRejected",
     "ID||BUY|0.001||EURUSD|0.0|0|0",
     no_change,
     {},
     "REJECTED",
     "lot 0.001 is below the minimum 0.01 of EURUSD",
     {}},
    {"LotZeroIsRejected",
     "ID||BUY|0.0||EURUSD|0.0|0|0",
     no_change,
     {},
     "REJECTED",
     "lot 0 cannot be traded",
     {}},
    {"LotNanIsRejected",
     "ID||BUY|nan||EURUSD|0.0|0|0",
     no_change,
     {},
     "REJECTED",
     "lot nan is not a number",
     {}},
    {"LotInExponentFormIsRead",
     "ID||BUY|1e-05||EURUSD|0.0|0|0",
     no_change,
     {},
     "REJECTED",
     "below the minimum",
     {}},
    {"LotWithALargeExponentIsCapped",
     "ID||SELL|1e+16||EURUSD|0.0|0|0",
     no_change,
     {},
     "PARTIAL",
     "opened",
     {"open SELL EURUSD 100 price=0 sl=0 tp=0 magic=0 slippage=30 comment="}},
    {"NegativeStopLossIsRejected",
     "ID||BUY|0.1||EURUSD|0.0|-40|0",
     no_change,
     {},
     "REJECTED",
     "negative stop loss or take profit",
     {}},

    // Symbols: exact, broker suffix or prefix, map; none or several refused.
    {"SuffixSymbolIsFound",
     "ID||BUY|0.1||XAUUSD|0.0|0|0",
     [](FakeTerminal& t) {
         t.symbols = {metal2("XAUUSD.m", 2350.0), fx5("EURUSD.m", 1.08)};
     },
     {},
     "OK",
     "BUY XAUUSD.m 0.1 opened",
     {"open BUY XAUUSD.m 0.1 price=0 sl=0 tp=0 magic=0 slippage=30 comment="},
     {"[Open] symbol XAUUSD is XAUUSD.m here"}},
    {"PrefixSymbolIsFound",
     "ID||SELL|0.1||EURUSD|0.0|0|0",
     [](FakeTerminal& t) {
         t.symbols = {fx5("mEURUSD", 1.08), fx5("mGBPUSD", 1.27)};
     },
     {},
     "OK",
     "opened",
     {"open SELL mEURUSD 0.1 price=0 sl=0 tp=0 magic=0 slippage=30 comment="}},
    {"SymbolOutsideMarketWatchIsNoCandidate",
     "ID||BUY|0.1||XAUUSD|0.0|0|0",
     [](FakeTerminal& t) {
         t.symbols = {metal2("XAUUSD.m", 2350.0), metal2("XAUUSDc", 2350.0)};
         t.symbols[1].market_watch = false;
     },
     {},
     "OK",
     "XAUUSD.m",
     {"open BUY XAUUSD.m 0.1 price=0 sl=0 tp=0 magic=0 slippage=30 comment="}},
    {"SeveralCandidatesAreNamed",
     "ID||BUY|0.1||XAUUSD|0.0|0|0",
     [](FakeTerminal& t) {
         t.symbols = {metal2("XAUUSD.m", 2350.0), metal2("XAUUSDc", 2350.0)};
     },
     {},
     "REJECTED",
     "symbol XAUUSD is ambiguous: XAUUSD.m, XAUUSDc",
     {}},
    {"MappedSymbol",
     "ID||BUY|0.1||XAUUSD|0.0|0|0",
     [](FakeTerminal& t) {
         t.symbols = {metal2("GOLD", 2350.0), metal2("XAUUSD.m", 2350.0)};
     },
     {0, 30, 60, false, false, "US30=DJ30; xauusd = GOLD"},
     "OK",
     "BUY GOLD 0.1 opened",
     {"open BUY GOLD 0.1 price=0 sl=0 tp=0 magic=0 slippage=30 comment="}},
    {"MapToAMissingSymbolIsRejected",
     "ID||BUY|0.1||XAUUSD|0.0|0|0",
     [](FakeTerminal& t) { t.symbols = {metal2("XAUUSD.m", 2350.0)}; },
     {0, 30, 60, false, false, "XAUUSD=GOLD"},
     "REJECTED",
     "maps to GOLD",
     {}},
    {"UnknownSymbolIsRejected",
     "ID||BUY|0.1||BTCUSD|0.0|0|0",
     no_change,
     {},
     "REJECTED",
     "unknown symbol BTCUSD",
     {}},

    // Close by comment (positions and pending orders), else by symbol (positions only).
    {"CloseByCommentTakesPositionsAndPendingOrders",
     "ID|7781||0.0|||0.0|0|0",
     [](FakeTerminal& t) {
         t.orders = {position(101, "EURUSD", "7781"), pending(102, "EURUSD", "7781"),
                     position(103, "EURUSD", "7782")};
     },
     {},
     "OK",
     "closed 2 of #7781",
     {"delete 102 slippage=30", "close 101 slippage=30"},
     {"[Close] order 102 EURUSD: OK (code 10009)", "[Close] position 101 EURUSD: OK"}},
    {"CloseBySymbolTakesEveryPositionOnIt",
     "ID|EURUSD||0.0|||0.0|0|0",
     [](FakeTerminal& t) {
         t.orders = {position(101, "EURUSD", "a"), position(102, "GBPUSD", "b"),
                     pending(103, "EURUSD", "c"), position(104, "EURUSD", "d")};
     },
     {},
     "OK",
     "closed 2 of EURUSD",
     {"close 104 slippage=30", "close 101 slippage=30"}},
    {"CloseBySuffixedSymbol",
     "ID|XAUUSD||0.0|||0.0|0|0",
     [](FakeTerminal& t) {
         t.symbols = {metal2("XAUUSD.m", 2350.0)};
         t.orders = {position(101, "XAUUSD.m", "x")};
     },
     {},
     "OK",
     "closed 1 of XAUUSD.m",
     {"close 101 slippage=30"}},
    {"CloseTouchesOnlyTheMagicNumber",
     "ID|7781||0.0|||0.0|0|0",
     [](FakeTerminal& t) {
         t.orders = {position(101, "EURUSD", "7781", 7), position(102, "EURUSD", "7781", 8)};
     },
     {7, 30, 60, false, false, ""},
     "OK",
     "closed 1",
     {"close 101 slippage=30"}},
    {"NothingToClose",
     "ID|7781||0.0|||0.0|0|0",
     no_change,
     {},
     "OK",
     "nothing to close for #7781",
     {}},
    {"CloseThenOpen",
     "ID|7781|SELL|0.25|7782|GBPUSD|1.271|300|450",
     [](FakeTerminal& t) { t.orders = {position(101, "GBPUSD", "7781")}; },
     {},
     "OK",
     "closed 1 of #7781; SELL GBPUSD 0.25 opened at 1.2700",
     {"close 101 slippage=30",
      "open SELL GBPUSD 0.25 price=0 sl=0 tp=0 magic=0 slippage=30 comment=7782",
      "stops 5001 GBPUSD sl=1.3 tp=1.225"}},
    {"OpenCarriesTheMagicNumberAndSlippage",
     "ID||BUY|0.1|c|EURUSD|0.0|0|0",
     no_change,
     {42, 5, 60, false, false, ""},
     "OK",
     "opened",
     {"open BUY EURUSD 0.1 price=0 sl=0 tp=0 magic=42 slippage=5 comment=c"}},

    // Refusals before sending, and by the trade server.
    {"AutoTradingOffIsRejected",
     "ID|7781|BUY|0.1||EURUSD|0.0|0|0",
     [](FakeTerminal& t) {
         t.terminal_trade_allowed = false;
         t.orders = {position(101, "EURUSD", "7781")};
     },
     {},
     "REJECTED",
     "trading disabled in the terminal",
     {}},
    {"LiveTradingNotAllowedIsRejected",
     "ID||BUY|0.1||EURUSD|0.0|0|0",
     [](FakeTerminal& t) { t.program_trade_allowed = false; },
     {},
     "REJECTED",
     "live trading is not allowed",
     {}},
    {"AccountTradingOffIsRejected",
     "ID||BUY|0.1||EURUSD|0.0|0|0",
     [](FakeTerminal& t) { t.account_trade_allowed = false; },
     {},
     "REJECTED",
     "trading disabled for the account",
     {}},
    {"AccountExpertsOffIsRejected",
     "ID||BUY|0.1||EURUSD|0.0|0|0",
     [](FakeTerminal& t) { t.account_expert_allowed = false; },
     {},
     "REJECTED",
     "automated trading disabled for the account",
     {}},
    {"StaleSignalIsRejected",
     std::to_string(NOW_MS - 61'000) + "|7781|BUY|0.1||EURUSD|0.0|0|0",
     [](FakeTerminal& t) { t.orders = {position(101, "EURUSD", "7781")}; },
     {},
     "REJECTED",
     "stale signal (61 s old)",
     {},
     {"[Check] REJECTED: stale signal, 61 s old, the limit is 60 s"}},
    {"ServerRefusalIsError",
     "ID||BUY|0.1||EURUSD|0.0|20|0",
     [](FakeTerminal& t) { t.codes = {10019}; },
     {},
     "ERROR",
     "BUY EURUSD 0.1 refused (code 10019)",
     {"open BUY EURUSD 0.1 price=0 sl=0 tp=0 magic=0 slippage=30 comment="},
     {"[Open] BUY EURUSD 0.1: FAILED (code 10019)"}},
    {"CloseRefusedIsError",
     "ID|7781||0.0|||0.0|0|0",
     [](FakeTerminal& t) {
         t.orders = {position(101, "EURUSD", "7781")};
         t.codes = {10018};
     },
     {},
     "ERROR",
     "1 not closed of #7781",
     {"close 101 slippage=30"},
     {"[Close] position 101 EURUSD: FAILED (code 10018)"}},
    {"CloseDoneOpenRefusedIsPartial",
     "ID|7781|BUY|0.1||EURUSD|0.0|0|0",
     [](FakeTerminal& t) {
         t.orders = {position(101, "EURUSD", "7781")};
         t.codes = {10009, 10019};
     },
     {},
     "PARTIAL",
     "closed 1 of #7781; BUY EURUSD 0.1 refused",
     {"close 101 slippage=30",
      "open BUY EURUSD 0.1 price=0 sl=0 tp=0 magic=0 slippage=30 comment="}},
    {"CloseDoneOpenRejectedIsPartial",
     "ID|7781|BUY|0.1||BTCUSD|0.0|0|0",
     [](FakeTerminal& t) { t.orders = {position(101, "EURUSD", "7781")}; },
     {},
     "PARTIAL",
     "closed 1 of #7781; BUY BTCUSD rejected: unknown symbol BTCUSD",
     {"close 101 slippage=30"}},
    {"StopsRefusedIsPartial",
     "ID||BUY|0.1||EURUSD|0.0|20|0",
     [](FakeTerminal& t) {
         t.codes = {10009, 10016};
     },
     {},
     "PARTIAL",
     "stops not set (code 10016)",
     {"open BUY EURUSD 0.1 price=0 sl=0 tp=0 magic=0 slippage=30 comment=",
      "stops 5001 EURUSD sl=1.08302 tp=0"},
     {"[Stops] SL 1.08302 TP 0.00000: FAILED (code 10016)"}},
    {"PartialFillIsPartial",
     "ID||BUY|0.1||EURUSD|0.0|0|0",
     [](FakeTerminal& t) { t.codes = {10010}; },
     {},
     "PARTIAL",
     "opened",
     {"open BUY EURUSD 0.1 price=0 sl=0 tp=0 magic=0 slippage=30 comment="},
     {"[Open] filled 0.05 of 0.1"}},
};

class EaSignalCase : public EaLogic, public ::testing::WithParamInterface<Case>
{
};

TEST_P(EaSignalCase, MakesTheRequestsAndTheFeedback)
{
    const auto& c = GetParam();
    c.account(fake_terminal());
    start(c.settings);
    std::string line = c.line;
    if (line.starts_with("ID"))
        line = FRESH + line.substr(2);
    signal(line);
    engine.Poll();

    EXPECT_EQ(fake_terminal().requests, c.requests);
    const auto fields = fields_of(feedback());
    ASSERT_EQ(fields.size(), 7u) << feedback();
    EXPECT_EQ(fields[0], line.substr(0, line.find('|')));
    EXPECT_EQ(fields[1], c.status) << feedback();
    EXPECT_NE(fields[2].find(c.short_has), std::string::npos) << fields[2];
    EXPECT_TRUE(fields[3].starts_with("[Signal] " + fields[0])) << fields[3];
    EXPECT_TRUE(fields[3].ends_with("[NL][Result] " + c.status)) << fields[3];
    for (const auto& part : c.detail_has)
        EXPECT_NE(fields[3].find(part), std::string::npos) << part << "\n" << fields[3];
}

INSTANTIATE_TEST_SUITE_P(Signals, EaSignalCase, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what is not a new signal ----

TEST_F(EaLogic, IncompleteOrForeignContentIsNothingNew)
{
    const std::vector<std::pair<const char*, std::string>> lines = {
        {"empty", ""},
        {"half written", FRESH + "|7781|SE"},
        {"eight fields", FRESH + "|7781|BUY|0.1||EURUSD|0.0|0"},
        {"ten fields", FRESH + "|7781|BUY|0.1||EURUSD|0.0|0|0|0"},
        {"id not a number", "17180000x0000|7781|BUY|0.1||EURUSD|0.0|0|0"},
        {"no id", "|7781|BUY|0.1||EURUSD|0.0|0|0"},
        {"zeros not yet written", FRESH + std::string(40, '\0')},
        {"too long", FRESH + "|7781|BUY|0.1|" + std::string(5000, 'c') + "|EURUSD|0.0|0|0"},
    };
    start();
    for (const auto& [name, line] : lines) {
        signal(line);
        engine.Poll();
        EXPECT_TRUE(fake_terminal().requests.empty()) << name;
        EXPECT_EQ(feedback(), "") << name;
    }
    EXPECT_EQ(mql_to_latin1(engine.LastActedId()), "");
    // The whole line, once written, is acted on.
    signal(FRESH + "|||0.0|||0.0|0|0\r\n");
    engine.Poll();
    EXPECT_EQ(fields_of(feedback())[0], FRESH);
}

TEST_F(EaLogic, MissingFileIsNothingNew)
{
    start();
    engine.Poll();
    EXPECT_EQ(feedback(), "");
    EXPECT_TRUE(fake_terminal().printed.empty());
}

TEST_F(EaLogic, ASignalIsActedOnOnceAcrossRestartsAndCharts)
{
    start();
    signal(FRESH + "||BUY|0.1||EURUSD|0.0|0|0");
    engine.Poll();
    engine.Poll();
    ASSERT_EQ(fake_terminal().requests.size(), 1u);
    EXPECT_EQ(mql_to_latin1(engine.LastActedId()), FRESH);

    // The terminal restarts the Expert Advisor, or a second chart runs it: the terminal's
    // global variable remembers.
    fake_terminal().local_files.erase("mt_feedback.txt");
    VqEngine restarted;
    restarted.Setup(0, 30, 60, false, false, "");
    restarted.Poll();
    EXPECT_EQ(fake_terminal().requests.size(), 1u);
    EXPECT_EQ(feedback(), "");

    // A new signal is acted on by one of them only.
    const auto next = std::to_string(NOW_MS - 100);
    signal(next + "||SELL|0.1||EURUSD|0.0|0|0");
    restarted.Poll();
    engine.Poll();
    EXPECT_EQ(fake_terminal().requests.size(), 2u);
    EXPECT_EQ(fields_of(feedback())[0], next);
}

TEST_F(EaLogic, AClaimSurvivesACrashOfTheTerminal)
{
    start();
    const auto line = FRESH + "||BUY|0.1||EURUSD|0.0|0|0";
    signal(line);
    engine.Poll();
    ASSERT_EQ(fake_terminal().requests.size(), 1u);

    // The terminal dies before it closes: only what it saved comes back, and the file and
    // the signal are still there within MaxSignalAgeSeconds.
    auto& t = fake_terminal();
    t.globals = t.saved_globals;
    VqEngine restarted;
    restarted.Setup(0, 30, 60, false, false, "");
    restarted.Poll();
    EXPECT_EQ(t.requests.size(), 1u);
    EXPECT_EQ(mql_to_latin1(restarted.LastActedId()), FRESH);
}

TEST_F(EaLogic, EachMagicNumberKeepsItsOwnLastSignal)
{
    engine.Setup(7, 30, 60, false, false, "");
    VqEngine other;
    other.Setup(8, 30, 60, false, false, "");
    signal(FRESH + "||BUY|0.1||EURUSD|0.0|0|0");
    engine.Poll();
    other.Poll();
    EXPECT_EQ(fake_terminal().requests.size(), 2u);
}

TEST_F(EaLogic, AStaleFileLeftBehindNeverTradesAtTheNextStart)
{
    signal(std::to_string(NOW_MS - 3'600'000) + "||BUY|0.1||EURUSD|0.0|0|0");
    start();
    engine.Poll();
    engine.Poll();
    EXPECT_TRUE(fake_terminal().requests.empty());
    EXPECT_EQ(fields_of(feedback())[1], "REJECTED");
    EXPECT_EQ(fake_terminal().printed.size(), 1u);
}

// ---- the feedback file ----

TEST_F(EaLogic, FeedbackIsTheRecordTheApplicationReads)
{
    fake_terminal().company = "Caf\xe9 Markets\tLtd";
    start();
    signal(FRESH + "||BUY|0.1|caf\xe9|EURUSD|0.0|0|0");
    engine.Poll();

    const auto bytes = feedback();
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(fake_terminal().local_files.count("mt_feedback.tmp"), 0u);
    EXPECT_TRUE(fake_terminal().common_files.empty());
    const auto record = parse_feedback(bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->signal_id, FRESH);
    EXPECT_EQ(record->status, "OK");
    EXPECT_EQ(record->short_message, "BUY EURUSD 0.1 opened at 1.08502");
    EXPECT_EQ(record->detail, "[Signal] " + FRESH +
                                  " open BUY 0.1 EURUSD #caf\xc3\xa9 price 0.0 sl 0 tp 0\n"
                                  "[Open] BUY EURUSD 0.1 at 1.08502: OK ticket 5001 (code 10009)\n"
                                  "[Result] OK");
    EXPECT_EQ(record->ea_time, "2024.06.10 07:13:20");
    EXPECT_EQ(record->account, "5012345");
    EXPECT_EQ(record->broker, "Caf\xc3\xa9 Markets Ltd");
    EXPECT_EQ(fake_terminal().requests[0].substr(fake_terminal().requests[0].size() - 4),
              "caf\xe9");
}

// The whole road through our own code: the alert message, the application's signal line,
// the Expert Advisor, its feedback as the application reads and shows it.
TEST_F(EaLogic, AnAlertBecomesOrdersAndTheRowsStatus)
{
    struct Row
    {
        const char* message;
        std::vector<FakeOrder> orders;
        Requests requests;
        std::string status_text;
    };
    const std::vector<Row> rows = {
        {"Open@buy@0.01@first\nXAUUSD",
         {},
         {"open BUY XAUUSD 0.01 price=0 sl=0 tp=0 magic=0 slippage=30 comment=first"},
         "✅ Filled · BUY XAUUSD 0.01 opened at 2350.02 [5012345]"},
        {"Close@7781\nOpen@sell@0.25@7782\ngbpusd\nPrice@1.2710\n300\n450.9",
         {position(101, "GBPUSD", "7781")},
         {"close 101 slippage=30",
          "open SELL GBPUSD 0.25 price=0 sl=0 tp=0 magic=0 slippage=30 comment=7782",
          "stops 5002 GBPUSD sl=1.3 tp=1.225"},
         "✅ Filled · closed 1 of #7781; SELL GBPUSD 0.25 opened at 1.2700 [5012345]"},
        {"Open@buy@0.00001\nEURUSD",
         {},
         {},
         "🚫 Rejected · BUY EURUSD rejected: lot 0.00001 is below the minimum 0.01 of EURUSD "
         "[5012345]"},
        {"Open@buy_limit@0.1\nusdjpy",
         {},
         {},
         "🚫 Rejected · BUY_LIMIT USDJPY rejected: BUY_LIMIT needs a price, got 0.0 [5012345]"},
    };
    for (const auto& row : rows) {
        SetUp();
        fake_terminal().orders = row.orders;
        fake_terminal().next_ticket = 5002;
        start();
        auto parsed = parse_tradingview_message(row.message);
        parsed._signal_id = FRESH;
        signal(format_signal_line(parsed, ""));
        engine.Poll();
        EXPECT_EQ(fake_terminal().requests, row.requests) << row.message;
        const auto record = parse_feedback(feedback());
        ASSERT_TRUE(record) << row.message;
        EXPECT_EQ(record->signal_id, FRESH);
        EXPECT_EQ(
            feedback_display(record->status, record->short_message, record->account).status_text,
            row.status_text)
            << row.message;
    }
}

TEST_F(EaLogic, CommonFilesOnlyWhenAsked)
{
    fake_terminal().common_files["mt_signal.txt"] = FRESH + "||BUY|0.1||EURUSD|0.0|0|0";
    start();
    engine.Poll();
    EXPECT_TRUE(fake_terminal().requests.empty()) << "the Common copy is not this terminal's";

    VqEngine common;
    common.Setup(0, 30, 60, true, true, "");
    common.Poll();
    EXPECT_EQ(fake_terminal().requests.size(), 1u);
    EXPECT_EQ(fields_of(fake_terminal().common_files["mt_feedback.txt"])[1], "OK");
    EXPECT_EQ(feedback(), "");
}

TEST_F(EaLogic, FeedbackThatCannotBeMovedYetIsWrittenAtTheNextLook)
{
    fake_terminal().refuse_moves = true;
    start();
    signal(FRESH + "|||0.0|||0.0|0|0");
    engine.Poll();
    EXPECT_EQ(feedback(), "");
    fake_terminal().refuse_moves = false;
    engine.Poll();
    EXPECT_EQ(fields_of(feedback())[0], FRESH);
    EXPECT_EQ(fake_terminal().local_files.count("mt_feedback.tmp"), 0u);
}

TEST_F(EaLogic, ALongerTemporaryLeftBehindLeavesNoTailInTheRecord)
{
    fake_terminal().local_files["mt_feedback.tmp"] = std::string(4096, 'x');
    start();
    signal(FRESH + "|||0.0|||0.0|0|0");
    engine.Poll();
    const auto bytes = feedback();
    EXPECT_EQ(bytes.find('x'), std::string::npos) << bytes.size() << " bytes";
    EXPECT_TRUE(parse_feedback(bytes));
}

// ---- pieces of the logic with edges of their own ----

TEST(EaText, NumbersAsTheApplicationWritesThem)
{
    for (const char* yes : {"0.0", "0.25", "100.0", "1e-05", "1.5e+16", "-0.0", "3", ".5"})
        EXPECT_TRUE(VqIsDecimal(yes)) << yes;
    for (const char* no : {"", "nan", "inf", "-inf", "1e", "1.2.3", "0x10", "1,5", " 1", "."})
        EXPECT_FALSE(VqIsDecimal(no)) << no;
    EXPECT_TRUE(VqIsWholeNumber("-40"));
    EXPECT_FALSE(VqIsWholeNumber("450.9"));
    EXPECT_FALSE(VqIsWholeNumber("-"));
    for (const auto& [text, value] :
         std::vector<std::pair<const char*, double>>{{"0.25", 0.25},
                                                     {"2750.5", 2750.5},
                                                     {"1e-05", 1e-05},
                                                     {"1.5e+16", 1.5e16},
                                                     {"2E3", 2000.0},
                                                     {"-0.0", 0.0}})
        EXPECT_DOUBLE_EQ(VqToDouble(text), value) << text;
    EXPECT_EQ(mql_to_latin1(VqNumber(0.1, 8)), "0.1");
    EXPECT_EQ(mql_to_latin1(VqNumber(100.0, 2)), "100");
    EXPECT_EQ(mql_to_latin1(VqTrim(" \tGOLD\r\n")), "GOLD");
    EXPECT_EQ(mql_to_latin1(VqTrim("  ")), "");
}

} // namespace
