#include "signal/alert_log.hpp"

#include "signal/feedback_monitor.hpp"

AlertLog::AlertLog(FeedbackMonitor& feedback)
    : feedback_(feedback)
{
}

AlertLog::RowId AlertLog::add_row(const std::string& signal_id, std::string status)
{
    const RowId row = statuses_.size();
    statuses_.push_back(std::move(status));
    signals_.push_back(signal_id);
    // A later signal with the same identifier takes the entry over.
    if (!signal_id.empty())
        by_signal_[signal_id] = row;
    return row;
}

std::optional<AlertLog::RowId> AlertLog::row_of(const std::string& signal_id) const
{
    const auto it = by_signal_.find(signal_id);
    if (it == by_signal_.end())
        return std::nullopt;
    return it->second;
}

void AlertLog::set_status(RowId row, std::string status)
{
    if (row < statuses_.size())
        statuses_[row] = std::move(status);
}

std::optional<std::string> AlertLog::signal_of(RowId row) const
{
    if (row >= signals_.size() || row_of(signals_[row]) != row)
        return std::nullopt;
    return signals_[row];
}

void AlertLog::clear()
{
    statuses_.clear();
    signals_.clear();
    by_signal_.clear();
    count_ = 0;
    feedback_.clear();
}
