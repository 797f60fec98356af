#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/history_record.hpp"
#include "history/sqlite_db.hpp"

// Reads the alert history through a connection of its own, beside the writer (or in
// another process: the export runs while the server does). Never writes. One thread at a
// time; ids grow in the order alerts arrived.
class HistoryQuery
{
public:
    // Nothing, with the reason in *error, when there is no history yet, it cannot be read,
    // or a newer Velquor wrote it.
    static std::optional<HistoryQuery> open(const std::filesystem::path& file, std::string* error);

    HistoryQuery(HistoryQuery&&) noexcept = default;
    HistoryQuery& operator=(HistoryQuery&&) noexcept = default;

    // The newest alerts, newest first, each with the last report taken for it.
    std::vector<HistoryEntry> latest(std::size_t limit, SqlStatus* status = nullptr);
    // The next page down: alerts older than the alert `before_id`, newest first.
    std::vector<HistoryEntry> older_than(std::int64_t before_id, std::size_t limit,
                                         SqlStatus* status = nullptr);
    // Every report for a signal, in the order taken.
    std::vector<ReportRecord> reports_for(const std::string& signal_id,
                                          SqlStatus* status = nullptr);

    // Each alert received in [from_ms, to_ms), in the order received, once per report (once,
    // with none, when it has none). `row` returns false to stop.
    using RowFn = std::function<bool(const AlertRecord& alert, const ReportRecord* report)>;
    SqlStatus for_each_in_range(std::int64_t from_ms, std::int64_t to_ms, const RowFn& row);

    // Alerts per local day and outcome: the last report's status in capitals, "NO REPORT",
    // or "NO TERMINALS" for an alert written to none.
    struct DayCount
    {
        std::string day; // YYYY-MM-DD, local
        std::string status;
        std::int64_t alerts = 0;
    };
    std::vector<DayCount> counts_by_day(SqlStatus* status = nullptr);

private:
    HistoryQuery() = default;
    std::vector<HistoryEntry> entries(const char* sql, std::int64_t a, std::int64_t b, int bound,
                                      SqlStatus* status);

    SqliteDb db_;
};
