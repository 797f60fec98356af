#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class FeedbackMonitor;

// The alerts log apart from its widgets: the alert count, the rows' statuses, which row
// each signal identifier names, and which row a report goes to. Rows are numbered from 0
// in the order they are added and leave only together, by clear(). The count is kept from
// any thread; everything else belongs to one thread (the window's).
//
// A report goes only to the row of its own signal: one that no row shows (left in a
// terminal's folder by an earlier run, for an alert cleared away, for a signal another
// program wrote) must not pass for the outcome of an unrelated alert.
class AlertLog
{
public:
    using RowId = std::size_t;

    explicit AlertLog(FeedbackMonitor& feedback);
    AlertLog(const AlertLog&) = delete;
    AlertLog& operator=(const AlertLog&) = delete;

    // Any thread: alerts taken by the webhook since the last clear.
    void count_alert() { ++count_; }
    long long count() const { return count_.load(); }

    // A new row, the newest; an empty identifier maps nothing.
    RowId add_row(const std::string& signal_id, std::string status);
    // The row a report for `signal_id` goes to: the row that signal names, if any.
    std::optional<RowId> row_for_report(const std::string& signal_id) const
    {
        return row_of(signal_id);
    }
    void set_status(RowId row, std::string status);

    // The row a signal identifier names, if any.
    std::optional<RowId> row_of(const std::string& signal_id) const;
    // The identifier that names the row; none once a later row took it over.
    std::optional<std::string> signal_of(RowId row) const;
    std::size_t size() const { return statuses_.size(); }

    // Forgets the rows, the identifiers, the count and the feedback monitor's reports.
    void clear();

private:
    FeedbackMonitor& feedback_;
    std::atomic<long long> count_{0};
    std::vector<std::string> statuses_; // by row
    std::vector<std::string> signals_;  // by row, as logged
    // One lookup per insert and per report, however long the table.
    std::unordered_map<std::string, RowId> by_signal_;
};
