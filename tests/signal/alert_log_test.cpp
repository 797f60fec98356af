#include <sstream>

#include <gtest/gtest.h>

#include "base/console_log.hpp"
#include "signal/alert_log.hpp"
#include "signal/alert_row.hpp"
#include "signal/feedback_monitor.hpp"
#include "support/temp_dir.hpp"
#include "terminals/terminal_registry.hpp"

namespace {

class AlertLogTest : public ::testing::Test
{
protected:
    TempDir dir;
    std::ostringstream out;
    ConsoleLog console{out};
    TerminalRegistry registry;
    FeedbackMonitor feedback{SignalFolders{dir.path(), {}}, registry, console, {}};
    AlertLog log{feedback};
};

TEST_F(AlertLogTest, ReportFindsTheRowItsSignalNamed)
{
    const auto first = log.add_row("a", PENDING_STATUS);
    log.add_row("b", PENDING_STATUS);
    EXPECT_EQ(log.row_for_report("a"), first);
}

// A report left from an earlier run, or for an alert cleared away, answers none of these.
TEST_F(AlertLogTest, ReportForNoRowFindsNoneAndNamesNothing)
{
    const auto pending = log.add_row("a", PENDING_STATUS);
    log.add_row("", PENDING_STATUS);
    EXPECT_EQ(log.row_for_report("x"), std::nullopt);
    EXPECT_EQ(log.row_of("x"), std::nullopt);
    EXPECT_EQ(log.signal_of(pending), "a");
}

TEST_F(AlertLogTest, ALaterSignalWithTheSameIdentifierTakesTheRowOver)
{
    const auto first = log.add_row("a", PENDING_STATUS);
    const auto again = log.add_row("a", PENDING_STATUS);
    EXPECT_EQ(log.row_for_report("a"), again);
    EXPECT_EQ(log.signal_of(again), "a");
    EXPECT_EQ(log.signal_of(first), std::nullopt);
    EXPECT_EQ(log.signal_of(log.add_row("", PENDING_STATUS)), std::nullopt);
}

TEST_F(AlertLogTest, ClearForgetsRowsIdentifiersAndCount)
{
    log.count_alert();
    log.count_alert();
    log.add_row("a", PENDING_STATUS);
    log.clear();
    EXPECT_EQ(log.count(), 0);
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(log.row_of("a"), std::nullopt);
    EXPECT_EQ(log.row_for_report("a"), std::nullopt);
    EXPECT_EQ(log.add_row("", PENDING_STATUS), 0u);
}

} // namespace
