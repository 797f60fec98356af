/*
 * Checks the texts of a terminal's table row: the shortened broker, the rounded balance with its
 * currency, and the five cells together with their defaults.
 */
#include <gtest/gtest.h>

#include "terminals/terminal_cells.hpp"

namespace {

TEST(TerminalCells, BrokerIsCutPastTwentyCharacters)
{
    EXPECT_EQ(broker_cell("12345678901234567890"), "12345678901234567890");
    // 21 characters are one too many: 18 stay and ".." follows, which makes 20 again.
    EXPECT_EQ(broker_cell("123456789012345678901"), "123456789012345678..");
    EXPECT_EQ(broker_cell("Unknown (Install MT5 package)"), "Unknown (Install M..");
    // Characters, not bytes.
    EXPECT_EQ(broker_cell("Công ty Môi giới Việt"), "Công ty Môi giới V..");
    EXPECT_EQ(broker_cell("Công ty Môi giới Việ"), "Công ty Môi giới Việ");
}

TEST(TerminalCells, BalanceRoundsHalfToEvenWithThousandsSeparators)
{
    struct Case
    {
        double balance;
        const char* currency;
        const char* text;
    };
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The last case would round to
    // negative zero, which must show without a sign.
    const Case cases[] = {
        {10234.56, "USD", "10,235 USD"},
        {0.0, "USD", "0 USD"},
        {2.5, "EUR", "2 EUR"},
        {3.5, "EUR", "4 EUR"},
        {999.4, "USD", "999 USD"},
        {1000.0, "USD", "1,000 USD"},
        {-1234567.5, "JPY", "-1,234,568 JPY"},
        {-0.4, "USD", "0 USD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(balance_cell(c.balance, c.currency), c.text) << c.balance;
}

TEST(TerminalCells, RowShowsMarkAndDefaults)
{
    // Apart from the platform these are the defaults, which include being enabled.
    TerminalInfo t;
    t.platform = "MT4";
    EXPECT_EQ(terminal_cells(t),
              (std::array<std::string, 5>{"✓", "MT4", "Unknown", "N/A", "0 USD"}));
    t.enabled = false;
    EXPECT_EQ(terminal_cells(t)[0], "✗");
}

} // namespace
