#include "signal/alert_log.hpp"

#include "signal/alert_row.hpp"
#include "signal/feedback_monitor.hpp"

AlertLog::AlertLog(FeedbackMonitor& feedback)
    : feedback_(feedback)
{
}

AlertLog::RowId AlertLog::add_row(const std::string& signal_id, std::string status)
{
    const RowId row = statuses_.size();
    statuses_.push_back(std::move(status));
    if (!signal_id.empty())
        map_signal(signal_id, row);
    return row;
}

void AlertLog::map_signal(const std::string& signal_id, RowId row)
{
    // A later signal with the same identifier takes the entry over and keeps its age.
    const auto [it, made] = by_signal_.try_emplace(signal_id, Entry{row, entries_made_});
    if (made)
        ++entries_made_;
    else
        it->second.row = row;
}

std::optional<AlertLog::RowId> AlertLog::row_of(const std::string& signal_id) const
{
    const auto it = by_signal_.find(signal_id);
    if (it == by_signal_.end())
        return std::nullopt;
    return it->second.row;
}

std::optional<AlertLog::RowId> AlertLog::row_for_report(const std::string& signal_id)
{
    if (const auto row = row_of(signal_id))
        return row;
    for (RowId row = statuses_.size(); row-- > 0;) {
        if (statuses_[row] == PENDING_STATUS) {
            map_signal(signal_id, row);
            return row;
        }
    }
    return std::nullopt;
}

void AlertLog::set_status(RowId row, std::string status)
{
    if (row < statuses_.size())
        statuses_[row] = std::move(status);
}

std::optional<std::string> AlertLog::signal_of(RowId row) const
{
    const std::string* signal_id = nullptr;
    std::uint64_t oldest = 0;
    for (const auto& [id, entry] : by_signal_)
        if (entry.row == row && (!signal_id || entry.made < oldest)) {
            signal_id = &id;
            oldest = entry.made;
        }
    if (!signal_id)
        return std::nullopt;
    return *signal_id;
}

void AlertLog::clear()
{
    statuses_.clear();
    by_signal_.clear();
    entries_made_ = 0;
    count_ = 0;
    feedback_.clear();
}
