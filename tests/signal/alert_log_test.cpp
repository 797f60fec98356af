#include <sstream>

#include <gtest/gtest.h>

#include "base/console_log.hpp"
#include "signal/alert_log.hpp"
#include "signal/alert_row.hpp"
#include "signal/feedback_monitor.hpp"
#include "support/temp_dir.hpp"
#include "terminals/terminal_registry.hpp"

namespace {

AlertEntry entry(const std::string& signal_id, std::int64_t history_id = 0)
{
    AlertRow row;
    row.signal_id = signal_id;
    auto e = pending_entry(row, {});
    e.history_id = history_id;
    return e;
}

class AlertLogTest : public ::testing::Test
{
protected:
    std::vector<std::string> shown() const
    {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < log.size(); ++i)
            ids.push_back(log.at(i).row.signal_id);
        return ids;
    }

    TempDir dir;
    std::ostringstream out;
    ConsoleLog console{out};
    TerminalRegistry registry;
    FeedbackMonitor feedback{SignalFolders{dir.path(), {}}, registry, console, {}};
    AlertLog log{feedback};
};

TEST_F(AlertLogTest, NewRowsGoOnTopHistoryRowsBelowAndRowsKeepTheirIds)
{
    const auto a = log.add_newest(entry("a"));
    log.add_older({entry("old1", 9), entry("old2", 8)});
    const auto b = log.add_newest(entry("b"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"b", "a", "old1", "old2"}));
    EXPECT_EQ(log.index_of(a), 1u);
    EXPECT_EQ(log.index_of(b), 0u);
    EXPECT_EQ(log.row_of("old2"), log.id_at(3));
    EXPECT_EQ(log.added(), 2u);
    EXPECT_EQ(log.older(), 2u);
    // Newer rows have higher ids: the table sorts by them for time.
    for (std::size_t i = 1; i < log.size(); ++i)
        EXPECT_GT(log.id_at(i - 1), log.id_at(i));

    log.drop_older();
    EXPECT_EQ(shown(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(log.row_of("old1"), std::nullopt);
    EXPECT_EQ(log.index_of(a), 1u);
    log.add_older({entry("old3", 7)});
    EXPECT_EQ(shown(), (std::vector<std::string>{"b", "a", "old3"}));
}

// A report left from an earlier run, or for an alert cleared away, answers none of these.
TEST_F(AlertLogTest, AReportFindsOnlyTheRowOfItsOwnSignal)
{
    const auto a = log.add_newest(entry("a"));
    log.add_newest(entry(""));
    log.add_older({entry("h", 5)});
    EXPECT_EQ(log.row_for_report("a"), a);
    EXPECT_EQ(log.row_for_report("h"), log.id_at(2));
    EXPECT_EQ(log.row_for_report("x"), std::nullopt);
    EXPECT_EQ(log.row_for_report(""), std::nullopt);
    log.settle(a, fate_of_report("ok", "done", "7"));
    EXPECT_EQ(log.at(1).status_text, "✅ Filled · done [7]");
    EXPECT_EQ(log.at(1).tag, "fb_ok");
    EXPECT_FALSE(log.at(1).pending());
}

TEST_F(AlertLogTest, ALaterSignalWithTheSameIdentifierTakesTheRowOver)
{
    const auto first = log.add_newest(entry("a"));
    const auto again = log.add_newest(entry("a"));
    EXPECT_EQ(log.row_for_report("a"), again);
    EXPECT_EQ(log.signal_of(again), "a");
    EXPECT_EQ(log.signal_of(first), std::nullopt);
    EXPECT_EQ(log.signal_of(log.add_newest(entry(""))), std::nullopt);
    // An older row from the history leaves the name with the newer one.
    log.add_older({entry("a", 3)});
    EXPECT_EQ(log.row_for_report("a"), again);
}

// The first page of the history is read at start; an alert of this run that is already in
// the history must not show twice, while an older run's alerts show once each.
TEST_F(AlertLogTest, AnAlertOfThisRunIsShownThisRunOnly)
{
    log.add_newest(entry("now"));
    log.add_older({entry("before", 4)});
    EXPECT_TRUE(log.shown_this_run("now"));
    EXPECT_FALSE(log.shown_this_run("before"));
    EXPECT_FALSE(log.shown_this_run("never"));
}

TEST_F(AlertLogTest, ClearForgetsRowsIdentifiersAndCount)
{
    log.count_alert();
    log.count_alert();
    log.add_newest(entry("a"));
    log.add_older({entry("h", 1)});
    log.clear();
    EXPECT_EQ(log.count(), 0);
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(log.added(), 0u);
    EXPECT_EQ(log.older(), 0u);
    EXPECT_EQ(log.row_of("a"), std::nullopt);
    EXPECT_EQ(log.row_for_report("h"), std::nullopt);
    log.add_newest(entry("b"));
    EXPECT_EQ(log.index_of(*log.row_of("b")), 0u);
}

} // namespace
