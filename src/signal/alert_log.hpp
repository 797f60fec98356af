#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "signal/alert_row.hpp"
#include "signal/feedback_monitor.hpp"

// What a row shows once its fate is known.
struct AlertFate
{
    AlertOutcome outcome = AlertOutcome::Pending;
    std::string status_text;
    std::string tag;
};

// One row of the alerts table: the alert as logged and what became of it.
struct AlertEntry
{
    AlertRow row;
    AlertOutcome outcome = AlertOutcome::Pending;
    std::string status_text; // the Status cell once the fate is known; pending shows its age
    std::string tag;         // the row's colour tag now
    std::chrono::steady_clock::time_point logged{}; // a pending row's age counts from here
    // The last report as the history kept it, for a row read back from an earlier run.
    std::optional<FeedbackRecord> report;
    std::int64_t history_id = 0; // the history's id of a row read back from it; 0 otherwise

    bool pending() const { return outcome == AlertOutcome::Pending; }
    void settle(AlertFate fate);
};

// A new pending entry for a logged alert.
AlertEntry pending_entry(AlertRow row, std::chrono::steady_clock::time_point logged);

// The fate an Expert Advisor's report gives (status OK, PARTIAL, ERROR, REJECTED, any case).
AlertFate fate_of_report(std::string_view status, std::string_view short_message,
                         std::string_view account);
// An alert written to no terminal: no report will come.
AlertFate no_terminals_fate();

// The alerts log apart from its widgets: the alert count, the rows newest first, which row
// each signal identifier names, and which row a report goes to. This run's rows go on top,
// rows read back from the history below them all. The count is kept from any thread;
// everything else belongs to one thread (the window's).
//
// A report goes only to the row of its own signal: one that no row shows (left in a
// terminal's folder by an earlier run, for an alert cleared away, for a signal another
// program wrote) must not pass for the outcome of an unrelated alert.
class AlertLog
{
public:
    // Stays with its row while rows are added above and below it; newer rows have higher ids.
    using RowId = std::int64_t;

    explicit AlertLog(FeedbackMonitor& feedback);
    AlertLog(const AlertLog&) = delete;
    AlertLog& operator=(const AlertLog&) = delete;

    // Any thread: alerts taken by the webhook since the last clear.
    void count_alert() { ++count_; }
    long long count() const { return count_.load(); }

    // Rows, newest first: index 0 is the newest.
    std::size_t size() const { return entries_.size(); }
    const AlertEntry& at(std::size_t index) const { return entries_.at(index); }
    RowId id_at(std::size_t index) const { return newest_id() - static_cast<RowId>(index); }
    std::optional<std::size_t> index_of(RowId row) const;

    // A row on top; its signal identifier names it (a later row with the same one takes
    // the name over).
    RowId add_newest(AlertEntry entry);
    // Rows older than all, newest first, below the rest.
    void add_older(std::vector<AlertEntry> entries);
    // Whether a row of this run shows the signal: its alert is in the history too, and a
    // row read back from there would show it twice.
    bool shown_this_run(const std::string& signal_id) const;
    // Rows added on top since the last clear.
    std::size_t added() const { return added_; }
    // Rows read back from the history: the bottom ones.
    std::size_t older() const { return older_; }
    // Forgets the rows read back from the history.
    void drop_older();

    // The row a signal identifier names, if any.
    std::optional<RowId> row_of(const std::string& signal_id) const;
    // The row a report for `signal_id` goes to: the row that signal names, if any.
    std::optional<RowId> row_for_report(const std::string& signal_id) const
    {
        return row_of(signal_id);
    }
    // The identifier that names the row; none once a later row took it over.
    std::optional<std::string> signal_of(RowId row) const;

    // The row's fate: its Status cell and colour tag. Nothing for a row not in the log.
    void settle(RowId row, AlertFate fate);

    // Forgets the rows, the identifiers, the count and the feedback monitor's reports.
    void clear();

private:
    RowId newest_id() const { return next_id_ - 1; }

    FeedbackMonitor& feedback_;
    std::atomic<long long> count_{0};
    std::deque<AlertEntry> entries_; // newest first
    RowId next_id_ = 1;              // of the next row on top
    std::size_t added_ = 0;
    std::size_t older_ = 0;
    // One lookup per insert and per report, however long the table.
    std::unordered_map<std::string, RowId> by_signal_;
};
