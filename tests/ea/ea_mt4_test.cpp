// Velquor_EA.mq4 as a whole over a fake MetaTrader 4: the OrderSend, OrderClose, OrderDelete
// and OrderModify calls a signal makes, with their prices, and the status it reports.

#include <gtest/gtest.h>

#include "platform_case.hpp"

namespace {

FakeOrder order(unsigned long ticket, bool pending, bool buy, const std::string& comment)
{
    return FakeOrder{ticket, "EURUSD", comment, 0, pending, buy, 0.1, 1.08, 0, 0};
}

const std::vector<PlatformCase> CASES = {
    // EURUSD quotes 1.08500 / 1.08502; USDJPY 155.000 / 155.002.
    {"BuyAtTheAskThenStopsFromTheFill",
     "ID||BUY|0.1|c|EURUSD|0.0|20|40",
     [](FakeTerminal& t) { t.fill_shift = 0.00003; },
     {"OrderSend EURUSD cmd=0 0.1 price=1.08502 slippage=30 sl=0 tp=0 comment=c magic=0",
      "OrderModify 5001 price=1.08505 sl=1.08305 tp=1.08905"},
     "OK",
     "BUY EURUSD 0.1 opened at 1.08505"},
    {"SellAtTheBid",
     "ID||SELL|0.2||USDJPY|0.0|0|0",
     no_account_change,
     {"OrderSend USDJPY cmd=1 0.2 price=155 slippage=30 sl=0 tp=0 comment= magic=0"},
     "OK",
     "opened at 155.000"},
    {"PendingOrdersCarryTheirStops",
     "ID||BUY_LIMIT|0.1||EURUSD|1.08|20|30",
     no_account_change,
     {"OrderSend EURUSD cmd=2 0.1 price=1.08 slippage=30 sl=1.078 tp=1.083 comment= magic=0"},
     "OK",
     "placed at 1.08000"},
    {"SellStop",
     "ID||SELL_STOP|0.1||USDJPY|154.5|0|10",
     no_account_change,
     {"OrderSend USDJPY cmd=5 0.1 price=154.5 slippage=30 sl=0 tp=154.4 comment= magic=0"},
     "OK",
     "placed"},
    {"CloseBuysAtTheBidSellsAtTheAskAndDeletesPendingOrders",
     "ID|7781||0.0|||0.0|0|0",
     [](FakeTerminal& t) {
         t.orders = {order(101, false, true, "7781"), order(102, false, false, "7781"),
                     order(103, true, true, "7781"), order(104, false, true, "other")};
     },
     {"OrderDelete 103", "OrderClose 102 0.1 price=1.08502 slippage=30",
      "OrderClose 101 0.1 price=1.085 slippage=30"},
     "OK",
     "closed 3 of #7781"},
    {"InputsReachTheOrder",
     "ID||BUY|0.1||EURUSD|0.0|0|0",
     [](FakeTerminal&) {
         MagicNumber = 42;
         Slippage = 5;
     },
     {"OrderSend EURUSD cmd=0 0.1 price=1.08502 slippage=5 sl=0 tp=0 comment= magic=42"},
     "OK",
     "opened"},
    {"RefusalGivesTheTerminalsError",
     "ID||BUY|0.1||EURUSD|0.0|20|0",
     [](FakeTerminal& t) { t.codes = {134}; },
     {"OrderSend EURUSD cmd=0 0.1 price=1.08502 slippage=30 sl=0 tp=0 comment= magic=0"},
     "ERROR",
     "BUY EURUSD 0.1 refused (code 134)"},
    {"StopsRefusedAfterTheFillIsPartial",
     "ID||SELL|0.1||EURUSD|0.0|20|0",
     [](FakeTerminal& t) {
         t.codes = {0, 130};
     },
     {"OrderSend EURUSD cmd=1 0.1 price=1.085 slippage=30 sl=0 tp=0 comment= magic=0",
      "OrderModify 5001 price=1.085 sl=1.087 tp=0"},
     "PARTIAL",
     "stops not set (code 130)"},
};

class Mt4Program : public ::testing::TestWithParam<PlatformCase>
{
};

TEST_P(Mt4Program, MakesTheTradeCallsAndReports)
{
    const auto& c = GetParam();
    const auto out = run_platform_case(c, no_account_change);
    EXPECT_EQ(out.requests, c.requests);
    ASSERT_EQ(out.feedback.size(), 7u);
    EXPECT_EQ(out.feedback[1], c.status);
    EXPECT_NE(out.feedback[2].find(c.short_has), std::string::npos) << out.feedback[2];
    EXPECT_EQ(out.feedback[5], "5012345");
}

INSTANTIATE_TEST_SUITE_P(Signals, Mt4Program, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
