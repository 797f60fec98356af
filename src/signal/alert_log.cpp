#include "signal/alert_log.hpp"

AlertEntry pending_entry(AlertRow row, std::chrono::steady_clock::time_point logged)
{
    AlertEntry entry;
    entry.tag = row.tag;
    entry.row = std::move(row);
    entry.logged = logged;
    return entry;
}

void AlertEntry::settle(AlertFate fate)
{
    outcome = fate.outcome;
    status_text = std::move(fate.status_text);
    tag = std::move(fate.tag);
}

AlertFate fate_of_report(std::string_view status, std::string_view short_message,
                         std::string_view account)
{
    auto display = feedback_display(status, short_message, account);
    return {outcome_of_report(status), std::move(display.status_text), std::move(display.tag)};
}

AlertFate no_terminals_fate()
{
    return {AlertOutcome::NoTerminals, outcome_word(AlertOutcome::NoTerminals), "fb_partial"};
}

AlertLog::AlertLog(FeedbackMonitor& feedback)
    : feedback_(feedback)
{
}

std::optional<std::size_t> AlertLog::index_of(RowId row) const
{
    const auto index = newest_id() - row;
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size())
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

AlertLog::RowId AlertLog::add_newest(AlertEntry entry)
{
    const RowId row = next_id_++;
    if (!entry.row.signal_id.empty())
        by_signal_[entry.row.signal_id] = row;
    entries_.push_front(std::move(entry));
    ++added_;
    return row;
}

bool AlertLog::shown_this_run(const std::string& signal_id) const
{
    const auto row = row_of(signal_id);
    const auto index = row ? index_of(*row) : std::nullopt;
    return index && entries_[*index].history_id == 0;
}

void AlertLog::add_older(std::vector<AlertEntry> entries)
{
    for (auto& entry : entries) {
        const RowId row = newest_id() - static_cast<RowId>(entries_.size());
        // A newer row keeps the name.
        if (!entry.row.signal_id.empty())
            by_signal_.try_emplace(entry.row.signal_id, row);
        entries_.push_back(std::move(entry));
        ++older_;
    }
}

void AlertLog::drop_older()
{
    for (; older_ > 0; --older_) {
        const auto row = id_at(entries_.size() - 1);
        const auto named = by_signal_.find(entries_.back().row.signal_id);
        if (named != by_signal_.end() && named->second == row)
            by_signal_.erase(named);
        entries_.pop_back();
    }
}

std::optional<AlertLog::RowId> AlertLog::row_of(const std::string& signal_id) const
{
    const auto it = by_signal_.find(signal_id);
    if (it == by_signal_.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> AlertLog::signal_of(RowId row) const
{
    const auto index = index_of(row);
    if (!index)
        return std::nullopt;
    const auto& signal_id = entries_[*index].row.signal_id;
    if (signal_id.empty() || row_of(signal_id) != row)
        return std::nullopt;
    return signal_id;
}

void AlertLog::settle(RowId row, AlertFate fate)
{
    if (const auto index = index_of(row))
        entries_[*index].settle(std::move(fate));
}

void AlertLog::clear()
{
    entries_.clear();
    by_signal_.clear();
    next_id_ = 1;
    added_ = 0;
    older_ = 0;
    count_ = 0;
    feedback_.clear();
}
