// Velquor_EA.mq5 as a whole over a fake MetaTrader 5: the CTrade calls a signal makes on
// hedging and netting accounts, which position gets the stops, what the close leaves alone,
// and how return codes become the status.

#include <gtest/gtest.h>

#include "mql/mql5_builtins.hpp"
#include "platform_case.hpp"

namespace {

FakeOrder position(unsigned long ticket, const std::string& comment, double price = 1.08)
{
    return FakeOrder{ticket, "EURUSD", comment, 0, false, true, 0.1, price, 0, 0};
}

FakeOrder pending(unsigned long ticket, const std::string& comment)
{
    return FakeOrder{ticket, "EURUSD", comment, 0, true, true, 0.1, 1.07, 0, 0};
}

void netting(FakeTerminal& t)
{
    t.hedging = false;
    t.account_integers[ACCOUNT_MARGIN_MODE] = ACCOUNT_MARGIN_MODE_RETAIL_NETTING;
}

const std::vector<PlatformCase> CASES = {
    // EURUSD quotes 1.08500 / 1.08502; hedging unless the case says otherwise.
    {"BuyThenStopsOnTheNewPositionFromTheFill",
     "ID||BUY|0.1|c|EURUSD|0.0|20|40",
     [](FakeTerminal& t) { t.fill_shift = 0.00003; },
     {"Buy EURUSD 0.1 price=0 sl=0 tp=0 comment=c magic=0 deviation=30",
      "PositionModify 5001 sl=1.08305 tp=1.08905"},
     "OK",
     "BUY EURUSD 0.1 opened at 1.08505"},
    {"HedgingStopsNeverGoToAnOlderPositionOnTheSymbol",
     "ID||BUY|0.1||EURUSD|0.0|20|0",
     [](FakeTerminal& t) {
         t.orders = {position(101, "old")};
         t.hide_new_positions = true;
     },
     {"Buy EURUSD 0.1 price=0 sl=0 tp=0 comment= magic=0 deviation=30"},
     "PARTIAL",
     "stops not set (code 0 position 5001 not found)"},
    {"NettingStopsGoToTheSymbolsPositionFromTheFillNotTheAverage",
     "ID||BUY|0.1||EURUSD|0.0|20|0",
     [](FakeTerminal& t) {
         netting(t);
         t.orders = {position(101, "old", 1.08)};
     },
     {"Buy EURUSD 0.1 price=0 sl=0 tp=0 comment= magic=0 deviation=30",
      "PositionModify 101 sl=1.08302 tp=0"},
     "OK",
     "opened at 1.08502"},
    {"InputsReachTheDesk",
     "ID||SELL|0.1||EURUSD|0.0|0|0",
     [](FakeTerminal&) {
         MagicNumber = 42;
         Slippage = 5;
     },
     {"Sell EURUSD 0.1 price=0 sl=0 tp=0 comment= magic=42 deviation=5"},
     "OK",
     "opened at 1.08500"},
    {"PendingOrderPlacedWithItsStops",
     "ID||SELL_LIMIT|0.1||EURUSD|1.09|10|20",
     [](FakeTerminal& t) { t.codes = {10008}; },
     {"SellLimit EURUSD 0.1 price=1.09 sl=1.091 tp=1.088 comment= magic=0 deviation=30"},
     "OK",
     "placed at 1.09000"},
    {"CloseDeletesPendingOrdersAndClosesPositions",
     "ID|7781||0.0|||0.0|0|0",
     [](FakeTerminal& t) {
         t.orders = {position(101, "7781"), pending(102, "7781"), position(103, "other")};
     },
     {"OrderDelete 102", "PositionClose 101 deviation=30"},
     "OK",
     "closed 2 of #7781"},
    {"CloseLeavesAMarketOrderInFlightAlone",
     "ID|7781||0.0|||0.0|0|0",
     [](FakeTerminal& t) {
         auto flight = position(103, "7781");
         flight.in_flight = true;
         t.orders = {position(101, "7781"), pending(102, "7781"), flight};
     },
     {"OrderDelete 102", "PositionClose 101 deviation=30"},
     "OK",
     "closed 2 of #7781"},
    {"RequoteIsAnError",
     "ID||BUY|0.1||EURUSD|0.0|0|0",
     [](FakeTerminal& t) { t.codes = {10004}; },
     {"Buy EURUSD 0.1 price=0 sl=0 tp=0 comment= magic=0 deviation=30"},
     "ERROR",
     "refused (code 10004)"},
};

class Mt5Program : public ::testing::TestWithParam<PlatformCase>
{
};

TEST_P(Mt5Program, MakesTheTradeCallsAndReports)
{
    const auto& c = GetParam();
    const auto out = run_platform_case(c, [](FakeTerminal& t) {
        t.account_integers[ACCOUNT_MARGIN_MODE] = ACCOUNT_MARGIN_MODE_RETAIL_HEDGING;
    });
    EXPECT_EQ(out.requests, c.requests);
    ASSERT_EQ(out.feedback.size(), 7u);
    EXPECT_EQ(out.feedback[1], c.status);
    EXPECT_NE(out.feedback[2].find(c.short_has), std::string::npos) << out.feedback[2];
}

INSTANTIATE_TEST_SUITE_P(Signals, Mt5Program, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
