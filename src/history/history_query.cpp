#include "history/history_query.hpp"

#include <sqlite3.h>

#include "history/history_store.hpp"

namespace {

// Columns 0-17: the alert; 18-26: a report (all NULL without one).
#define ALERT_COLUMNS                                                                              \
    "a.id, a.received_ms, a.source, a.sender, a.raw_text, a.raw_length, a.signal_id, "             \
    "a.close_comment, a.open_action, a.open_lot, a.open_comment, a.symbol, a.price, a.sl, a.tp, "  \
    "a.terminals, a.relayed, a.forwarded"
#define REPORT_COLUMNS                                                                             \
    "r.id, r.signal_id, r.account, r.broker, r.status, r.short_message, r.detail, r.ea_time, "     \
    "r.received_ms"
#define LAST_REPORT                                                                                \
    " LEFT JOIN reports r ON r.id = (SELECT max(id) FROM reports WHERE signal_id = a.signal_id)"

constexpr int REPORT_FIRST = 18;

AlertRecord alert_from(const SqlStatement& s)
{
    AlertRecord a;
    a.id = s.column_int(0);
    a.received_ms = s.column_int(1);
    a.source = source_from_name(s.column_text(2)).value_or(AlertSource::Webhook);
    a.sender = s.column_text(3);
    a.raw_text = s.column_text(4);
    a.raw_length = s.column_int(5);
    a.signal_id = s.column_text(6);
    a.signal.close_comment = s.column_text(7);
    a.signal.open_action = s.column_text(8);
    a.signal.open_lot = s.column_double(9);
    a.signal.open_comment = s.column_text(10);
    a.signal.symbol = s.column_text(11);
    a.signal.price = s.column_double(12);
    a.signal.sl = s.column_int(13);
    a.signal.tp = s.column_int(14);
    a.terminals = s.column_optional_int(15);
    a.relayed = s.column_optional_int(16);
    a.forwarded = s.column_optional_int(17);
    return a;
}

ReportRecord report_from(const SqlStatement& s, int first)
{
    ReportRecord r;
    r.id = s.column_int(first);
    r.signal_id = s.column_text(first + 1);
    r.account = s.column_text(first + 2);
    r.broker = s.column_text(first + 3);
    r.status = s.column_text(first + 4);
    r.short_message = s.column_text(first + 5);
    r.detail = s.column_text(first + 6);
    r.ea_time = s.column_text(first + 7);
    r.received_ms = s.column_int(first + 8);
    return r;
}

void set(SqlStatus* out, const SqlStatus& status)
{
    if (out)
        *out = status;
}

} // namespace

std::optional<HistoryQuery> HistoryQuery::open(const std::filesystem::path& file,
                                               std::string* error)
{
    const auto fail = [&](std::string why) -> std::optional<HistoryQuery> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return fail("no alert history yet");
    HistoryQuery query;
    // Read-write without create: a read-only connection cannot open a WAL file whose
    // companions are missing. query_only keeps it from ever writing.
    if (auto status = SqliteDb::open(file, false, query.db_); !status.ok())
        return fail(status.message);
    sqlite3_busy_timeout(query.db_.handle(), 2000);
    query.db_.exec("PRAGMA query_only = 1");
    SqlStatus status;
    const auto version = query.db_.query_int("PRAGMA user_version", &status);
    if (!version)
        return fail(status.message);
    if (*version == 0)
        return fail("no alert history yet");
    if (*version > HistoryStore::SCHEMA_VERSION)
        return fail("it was written by a newer Velquor (schema " + std::to_string(*version) + ")");
    return query;
}

std::vector<HistoryEntry> HistoryQuery::entries(const char* sql, std::int64_t a, std::int64_t b,
                                                int bound, SqlStatus* status)
{
    std::vector<HistoryEntry> out;
    SqlStatement stmt;
    SqlStatus s = SqlStatement::prepare(db_, sql, stmt);
    if (s.ok()) {
        stmt.bind(1, a);
        if (bound > 1)
            stmt.bind(2, b);
        while (stmt.step(s)) {
            HistoryEntry entry;
            entry.alert = alert_from(stmt);
            if (!stmt.column_is_null(REPORT_FIRST))
                entry.report = report_from(stmt, REPORT_FIRST);
            out.push_back(std::move(entry));
        }
    }
    set(status, s);
    return out;
}

std::vector<HistoryEntry> HistoryQuery::latest(std::size_t limit, SqlStatus* status)
{
    return entries("SELECT " ALERT_COLUMNS ", " REPORT_COLUMNS " FROM alerts a" LAST_REPORT
                   " ORDER BY a.id DESC LIMIT ?1",
                   static_cast<std::int64_t>(limit), 0, 1, status);
}

std::vector<HistoryEntry> HistoryQuery::older_than(std::int64_t before_id, std::size_t limit,
                                                   SqlStatus* status)
{
    return entries("SELECT " ALERT_COLUMNS ", " REPORT_COLUMNS " FROM alerts a" LAST_REPORT
                   " WHERE a.id < ?1 ORDER BY a.id DESC LIMIT ?2",
                   before_id, static_cast<std::int64_t>(limit), 2, status);
}

std::vector<ReportRecord> HistoryQuery::reports_for(const std::string& signal_id, SqlStatus* status)
{
    std::vector<ReportRecord> out;
    SqlStatement stmt;
    SqlStatus s = SqlStatement::prepare(
        db_, "SELECT " REPORT_COLUMNS " FROM reports r WHERE r.signal_id = ?1 ORDER BY r.id", stmt);
    if (s.ok()) {
        stmt.bind(1, std::string_view(signal_id));
        while (stmt.step(s))
            out.push_back(report_from(stmt, 0));
    }
    set(status, s);
    return out;
}

SqlStatus HistoryQuery::for_each_in_range(std::int64_t from_ms, std::int64_t to_ms,
                                          const RowFn& row)
{
    SqlStatement stmt;
    SqlStatus s = SqlStatement::prepare(
        db_,
        "SELECT " ALERT_COLUMNS ", " REPORT_COLUMNS " FROM alerts a LEFT JOIN reports r ON "
        "r.signal_id = a.signal_id WHERE a.received_ms >= ?1 AND a.received_ms < ?2 ORDER BY "
        "a.received_ms, a.id, r.id",
        stmt);
    if (!s.ok())
        return s;
    stmt.bind(1, from_ms);
    stmt.bind(2, to_ms);
    while (stmt.step(s)) {
        const auto alert = alert_from(stmt);
        std::optional<ReportRecord> report;
        if (!stmt.column_is_null(REPORT_FIRST))
            report = report_from(stmt, REPORT_FIRST);
        if (!row(alert, report ? &*report : nullptr))
            break;
    }
    return s;
}

std::vector<HistoryQuery::DayCount> HistoryQuery::counts_by_day(SqlStatus* status)
{
    std::vector<DayCount> out;
    SqlStatement stmt;
    SqlStatus s = SqlStatement::prepare(
        db_,
        "SELECT date(a.received_ms / 1000, 'unixepoch', 'localtime') AS day, CASE WHEN r.id IS "
        "NOT NULL THEN upper(r.status) WHEN a.terminals = 0 THEN 'NO TERMINALS' ELSE 'NO "
        "REPORT' END AS outcome, count(*) FROM alerts a" LAST_REPORT
        " GROUP BY day, outcome ORDER BY day, outcome",
        stmt);
    if (s.ok())
        while (stmt.step(s))
            out.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_int(2)});
    set(status, s);
    return out;
}
