#include "history/history_pages.hpp"

#include "base/local_time.hpp"

AlertEntry alert_entry_from(const HistoryEntry& stored)
{
    const auto& alert = stored.alert;
    auto signal = alert.signal;
    signal._signal_id = alert.signal_id;
    auto entry = pending_entry(
        make_alert_row(signal, {alert.source, alert.sender, alert.raw_text}, alert.received_ms),
        {});
    entry.history_id = alert.id;
    if (stored.report) {
        const auto& r = *stored.report;
        entry.settle(fate_of_report(r.status, r.short_message, r.account));
        const auto taken =
            std::chrono::system_clock::time_point(std::chrono::milliseconds(r.received_ms));
        entry.report = FeedbackRecord{
            r.signal_id, r.status,  r.short_message, r.detail,
            r.ea_time,   r.account, r.broker,        format_local(taken, "%Y-%m-%d %H:%M:%S")};
    } else if (alert.terminals == 0) {
        entry.settle(no_terminals_fate());
    }
    return entry;
}

HistoryPages::HistoryPages(std::filesystem::path file)
    : file_(std::move(file))
{
}

std::vector<AlertEntry> HistoryPages::next(std::size_t n)
{
    std::vector<AlertEntry> rows;
    if (ended_ || n == 0)
        return rows;
    if (!query_) {
        std::string error;
        query_ = HistoryQuery::open(file_, &error);
        if (!query_) {
            ended_ = true;
            return rows;
        }
    }
    SqlStatus status;
    const auto page =
        before_id_ ? query_->older_than(*before_id_, n, &status) : query_->latest(n, &status);
    if (!status.ok() || page.size() < n)
        ended_ = true;
    if (!page.empty())
        before_id_ = page.back().alert.id;
    rows.reserve(page.size());
    for (const auto& stored : page)
        rows.push_back(alert_entry_from(stored));
    return rows;
}
