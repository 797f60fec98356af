#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "history/history_query.hpp"
#include "signal/alert_log.hpp"

// An alert of an earlier run as the alerts table shows it: its fields, its last report's
// outcome (or "0 terminals" when it reached none), and that report for the detail window.
AlertEntry alert_entry_from(const HistoryEntry& stored);

// The alerts table's rows from the history, a page at a time, newest first, through a
// connection of its own: the first page is the latest alerts, each next one those older
// than the last. Ends, and stays ended, at the oldest alert or when the history cannot be
// read (there is none yet, or another Velquor wrote it). One thread at a time.
class HistoryPages
{
public:
    explicit HistoryPages(std::filesystem::path file);

    std::vector<AlertEntry> next(std::size_t n);

private:
    std::filesystem::path file_;
    std::optional<HistoryQuery> query_;
    std::optional<std::int64_t> before_id_; // the last page's oldest alert
    bool ended_ = false;
};
