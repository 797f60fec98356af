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

TEST_F(AlertLogTest, UnnamedReportTakesTheNewestPendingRowAndKeepsIt)
{
    log.add_row("", PENDING_STATUS);
    const auto older = log.add_row("", PENDING_STATUS);
    const auto newest = log.add_row("", "✅ Done");
    (void)newest;
    ASSERT_EQ(log.row_for_report("x"), older);
    log.set_status(older, "✅ Done");
    // Mapped now: a second report for it goes to the same row, not the next pending one.
    EXPECT_EQ(log.row_for_report("x"), older);
    EXPECT_EQ(log.row_for_report("y"), 0u);
    log.set_status(0, "✅ Done");
    EXPECT_EQ(log.row_for_report("z"), std::nullopt);
}

TEST_F(AlertLogTest, RowIsNamedByItsOldestSignal)
{
    const auto row = log.add_row("first", PENDING_STATUS);
    ASSERT_EQ(log.row_for_report("second"), row);
    EXPECT_EQ(log.signal_of(row), "first");
    // A later signal with the same identifier moves the entry but keeps its age.
    const auto again = log.add_row("first", PENDING_STATUS);
    EXPECT_EQ(log.row_of("first"), again);
    EXPECT_EQ(log.signal_of(again), "first");
    EXPECT_EQ(log.signal_of(row), "second");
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
