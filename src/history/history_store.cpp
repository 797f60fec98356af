#include "history/history_store.hpp"

#include <sqlite3.h>

#include "base/local_time.hpp"
#include "base/paths.hpp"

namespace fs = std::filesystem;

namespace {

// MIGRATIONS[n] takes a file from version n to n + 1; a new version only ever adds one.
constexpr const char* MIGRATIONS[] = {
    // 1: alerts and the Expert Advisors' reports, joined by signal id.
    R"sql(
CREATE TABLE alerts (
    id INTEGER PRIMARY KEY,
    received_ms INTEGER NOT NULL,
    source TEXT NOT NULL,
    sender TEXT NOT NULL,
    raw_text TEXT NOT NULL,
    raw_length INTEGER NOT NULL,
    signal_id TEXT NOT NULL,
    close_comment TEXT NOT NULL,
    open_action TEXT NOT NULL,
    open_lot REAL NOT NULL,
    open_comment TEXT NOT NULL,
    symbol TEXT NOT NULL,
    price REAL NOT NULL,
    sl INTEGER NOT NULL,
    tp INTEGER NOT NULL,
    terminals INTEGER,
    relayed INTEGER,
    forwarded INTEGER
);
CREATE INDEX alerts_by_time ON alerts (received_ms);
CREATE INDEX alerts_by_signal ON alerts (signal_id);
CREATE TABLE reports (
    id INTEGER PRIMARY KEY,
    signal_id TEXT NOT NULL,
    account TEXT NOT NULL,
    broker TEXT NOT NULL,
    status TEXT NOT NULL,
    short_message TEXT NOT NULL,
    detail TEXT NOT NULL,
    ea_time TEXT NOT NULL,
    received_ms INTEGER NOT NULL
);
CREATE INDEX reports_by_signal ON reports (signal_id, id);
CREATE INDEX reports_by_time ON reports (received_ms);
)sql",
};
static_assert(std::size(MIGRATIONS) == HistoryStore::SCHEMA_VERSION);

HistoryStore::OpenOutcome outcome_of(const SqlStatus& status)
{
    switch (status.failure()) {
    case SqlFailure::Busy:
        return HistoryStore::OpenOutcome::Locked;
    case SqlFailure::Full:
        return HistoryStore::OpenOutcome::Full;
    default:
        return HistoryStore::OpenOutcome::Failed;
    }
}

HistoryStore::OpenResult failed(HistoryStore::OpenOutcome outcome, std::string error)
{
    HistoryStore::OpenResult result;
    result.outcome = outcome;
    result.error = std::move(error);
    return result;
}

fs::path with_suffix(const fs::path& file, const std::string& suffix)
{
    auto out = file;
    out += suffix;
    return out;
}

// Moves the file and its companions aside under one stamp; the aside file and its -wal
// stay a pair SQLite can open together. Nothing is deleted.
std::optional<std::string> move_aside(const fs::path& file,
                                      std::chrono::system_clock::time_point now, fs::path* moved_to)
{
    const auto stamp = format_local(now, "%Y%m%d-%H%M%S");
    std::error_code ec;
    auto aside = with_suffix(file, ".corrupt-" + stamp);
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)) ||
                    fs::exists(fs::symlink_status(with_suffix(aside, "-wal"), ec));
         ++n)
        aside = with_suffix(file, ".corrupt-" + stamp + "-" + std::to_string(n));
    fs::rename(file, aside, ec);
    if (ec)
        return "cannot move it aside: " + ec.message();
    *moved_to = aside;
    for (const char* companion : {"-wal", "-shm"}) {
        const auto from = with_suffix(file, companion);
        if (fs::exists(fs::symlink_status(from, ec)))
            fs::rename(from, with_suffix(aside, companion), ec);
    }
    return std::nullopt;
}

} // namespace

fs::path history_lock_file(const fs::path& store) { return with_suffix(store, ".lock"); }

HistoryStore::~HistoryStore() { close(); }

void HistoryStore::close()
{
    close_statements();
    db_.close();
    lock_.release();
}

void HistoryStore::close_statements()
{
    insert_alert_ = {};
    update_counts_ = {};
    insert_report_ = {};
    prune_alerts_by_age_ = {};
    prune_reports_by_age_ = {};
    prune_oldest_alerts_ = {};
    prune_orphan_reports_ = {};
}

HistoryStore::OpenResult HistoryStore::open(const fs::path& file,
                                            std::chrono::system_clock::time_point now)
{
    close();
    std::string lock_error;
    switch (lock_.take(history_lock_file(file), &lock_error)) {
    case StoreLock::Outcome::Taken:
        break;
    case StoreLock::Outcome::Held:
        return failed(OpenOutcome::Locked, "another Velquor is using it");
    case StoreLock::Outcome::Failed:
        return failed(OpenOutcome::Failed, lock_error);
    }
    auto result = try_open(file);
    if (result.outcome == OpenOutcome::Damaged) {
        fs::path aside;
        if (const auto error = move_aside(file, now, &aside)) {
            result.error = "it is damaged and " + *error;
        } else {
            result = try_open(file);
            if (result.opened()) {
                result.outcome = OpenOutcome::MovedAside;
                result.moved_aside = aside;
            }
        }
    }
    if (!result.opened())
        lock_.release();
    return result;
}

HistoryStore::OpenResult HistoryStore::try_open(const fs::path& file)
{
    const auto give_up = [this](OpenOutcome outcome, std::string error) {
        close_statements();
        db_.close();
        return failed(outcome, std::move(error));
    };
    const auto damaged_or = [&](const SqlStatus& status) {
        if (status.failure() == SqlFailure::Corrupt)
            return give_up(OpenOutcome::Damaged, "it is damaged: " + status.message);
        return give_up(outcome_of(status), status.message);
    };

    if (auto status = SqliteDb::open(file, false, db_); !status.ok())
        return damaged_or(status);
    sqlite3_busy_timeout(db_.handle(), 2000);

    SqlStatus status;
    const auto version = db_.query_int("PRAGMA user_version", &status);
    if (!version)
        return damaged_or(status);
    if (*version > SCHEMA_VERSION)
        return give_up(OpenOutcome::Newer, "it was written by a newer Velquor (schema " +
                                               std::to_string(*version) + ")");
    const auto tables = db_.query_int("SELECT count(*) FROM sqlite_master", &status);
    if (!tables)
        return damaged_or(status);
    // Only takes effect before the first table: pruned pages can then go back to the disk.
    if (*tables == 0)
        db_.exec("PRAGMA auto_vacuum = INCREMENTAL");
    const auto mode = db_.query_text("PRAGMA journal_mode = WAL", &status);
    if (!mode)
        return damaged_or(status);
    if (*mode != "wal")
        return give_up(OpenOutcome::Failed, "it cannot be put in WAL mode");
    // WAL with NORMAL: a commit survives the process being killed; only a power cut may
    // lose the last ones, never the file.
    if (status = db_.exec("PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 4194304");
        !status.ok())
        return damaged_or(status);
    const auto check = db_.query_text("PRAGMA quick_check", &status);
    if (!check)
        return damaged_or(status);
    if (*check != "ok")
        return give_up(OpenOutcome::Damaged, "it is damaged: " + *check);
    if (status = migrate(*version); !status.ok())
        return damaged_or(status);
    if (status = prepare(); !status.ok())
        return damaged_or(status);
    return {OpenOutcome::Opened, {}, {}};
}

SqlStatus HistoryStore::migrate(std::int64_t from_version)
{
    for (auto version = from_version; version < SCHEMA_VERSION; ++version) {
        SqlTransaction tx(db_);
        if (!tx.begun().ok())
            return tx.begun();
        if (auto status = db_.exec(MIGRATIONS[version]); !status.ok())
            return status;
        // Our own number, not outside text: PRAGMA takes no bound parameters.
        const auto set_version = "PRAGMA user_version = " + std::to_string(version + 1);
        if (auto status = db_.exec(set_version.c_str()); !status.ok())
            return status;
        if (auto status = tx.commit(); !status.ok())
            return status;
    }
    return {};
}

SqlStatus HistoryStore::prepare()
{
    const std::pair<SqlStatement*, const char*> statements[] = {
        {&insert_alert_,
         "INSERT INTO alerts (received_ms, source, sender, raw_text, raw_length, signal_id, "
         "close_comment, open_action, open_lot, open_comment, symbol, price, sl, tp, terminals, "
         "relayed, forwarded) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
         "?14, ?15, ?16, ?17)"},
        // A signal id names one alert in a run; across runs the latest one is meant.
        {&update_counts_,
         "UPDATE alerts SET terminals = coalesce(?1, terminals), relayed = coalesce(?2, "
         "relayed), forwarded = coalesce(?3, forwarded) WHERE id = (SELECT max(id) FROM alerts "
         "WHERE signal_id = ?4)"},
        // A report is taken again after a Clear or at the next start while its file still
        // lies in a terminal's folder: the same report, kept once, at its first time.
        {&insert_report_,
         "INSERT INTO reports (signal_id, account, broker, status, short_message, detail, "
         "ea_time, received_ms) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8 WHERE NOT EXISTS (SELECT 1 "
         "FROM reports WHERE signal_id = ?1 AND account = ?2 AND broker = ?3 AND status = ?4 AND "
         "short_message = ?5 AND detail = ?6 AND ea_time = ?7)"},
        {&prune_alerts_by_age_, "DELETE FROM alerts WHERE id IN (SELECT id FROM alerts WHERE "
                                "received_ms < ?1 ORDER BY id LIMIT ?2)"},
        {&prune_reports_by_age_, "DELETE FROM reports WHERE id IN (SELECT id FROM reports WHERE "
                                 "received_ms < ?1 ORDER BY id LIMIT ?2)"},
        {&prune_oldest_alerts_,
         "DELETE FROM alerts WHERE id IN (SELECT id FROM alerts ORDER BY id LIMIT ?1)"},
        // Reports older than every alert left belong to alerts already gone.
        {&prune_orphan_reports_,
         "DELETE FROM reports WHERE id IN (SELECT id FROM reports WHERE received_ms < "
         "coalesce((SELECT min(received_ms) FROM alerts), 9223372036854775807) ORDER BY id "
         "LIMIT ?1)"},
    };
    for (const auto& [stmt, sql] : statements)
        if (auto status = SqlStatement::prepare(db_, sql, *stmt); !status.ok())
            return status;
    return {};
}

SqlStatus HistoryStore::write(const std::vector<HistoryItem>& items)
{
    if (!db_.is_open())
        return {SQLITE_MISUSE, "the history is not open"};
    SqlTransaction tx(db_);
    if (!tx.begun().ok())
        return tx.begun();
    for (const auto& item : items)
        if (auto status = write_one(item); !status.ok())
            return status;
    return tx.commit();
}

SqlStatus HistoryStore::write_one(const HistoryItem& item)
{
    if (const auto* alert = std::get_if<AlertRecord>(&item)) {
        auto& s = insert_alert_;
        const auto& signal = alert->signal;
        s.bind(1, alert->received_ms);
        s.bind(2, source_name(alert->source));
        s.bind(3, std::string_view(alert->sender));
        s.bind(4, std::string_view(alert->raw_text));
        s.bind(5, alert->raw_length);
        s.bind(6, std::string_view(alert->signal_id));
        s.bind(7, std::string_view(signal.close_comment));
        s.bind(8, std::string_view(signal.open_action));
        s.bind(9, signal.open_lot);
        s.bind(10, std::string_view(signal.open_comment));
        s.bind(11, std::string_view(signal.symbol));
        s.bind(12, signal.price);
        s.bind(13, static_cast<std::int64_t>(signal.sl));
        s.bind(14, static_cast<std::int64_t>(signal.tp));
        s.bind(15, alert->terminals);
        s.bind(16, alert->relayed);
        s.bind(17, alert->forwarded);
        return s.run();
    }
    if (const auto* counts = std::get_if<AlertCounts>(&item)) {
        auto& s = update_counts_;
        s.bind(1, counts->terminals);
        s.bind(2, counts->relayed);
        s.bind(3, counts->forwarded);
        s.bind(4, std::string_view(counts->signal_id));
        return s.run();
    }
    const auto& report = std::get<ReportRecord>(item);
    auto& s = insert_report_;
    s.bind(1, std::string_view(report.signal_id));
    s.bind(2, std::string_view(report.account));
    s.bind(3, std::string_view(report.broker));
    s.bind(4, std::string_view(report.status));
    s.bind(5, std::string_view(report.short_message));
    s.bind(6, std::string_view(report.detail));
    s.bind(7, std::string_view(report.ea_time));
    s.bind(8, report.received_ms);
    return s.run();
}

HistoryStore::PruneStep HistoryStore::prune_older_than(std::int64_t cutoff_ms, std::size_t chunk)
{
    PruneStep step;
    SqlTransaction tx(db_);
    if (!tx.begun().ok()) {
        step.status = tx.begun();
        return step;
    }
    for (auto* stmt : {&prune_alerts_by_age_, &prune_reports_by_age_}) {
        stmt->bind(1, cutoff_ms);
        stmt->bind(2, static_cast<std::int64_t>(chunk));
        if (step.status = stmt->run(); !step.status.ok())
            return step;
        const auto n = static_cast<std::size_t>(sqlite3_changes(db_.handle()));
        step.deleted += n;
        step.more = step.more || n == chunk;
    }
    step.status = tx.commit();
    return step;
}

HistoryStore::PruneStep HistoryStore::prune_to_size(std::uint64_t max_bytes, std::size_t chunk)
{
    PruneStep step;
    const auto used = used_bytes();
    if (used <= max_bytes)
        return step;
    // As many of the oldest alerts as the excess holds, judged by the average row; ids grow
    // without gaps but at the old end, so their span counts the rows.
    const auto span = db_.query_int("SELECT max(id) - min(id) + 1 FROM alerts").value_or(0);
    const auto excess = used - max_bytes;
    auto rows = span > 0
                    ? static_cast<std::size_t>(excess * static_cast<std::uint64_t>(span) / used) + 1
                    : chunk;
    rows = std::min(rows, chunk);
    SqlTransaction tx(db_);
    if (!tx.begun().ok()) {
        step.status = tx.begun();
        return step;
    }
    prune_oldest_alerts_.bind(1, static_cast<std::int64_t>(rows));
    prune_orphan_reports_.bind(1, static_cast<std::int64_t>(chunk));
    for (auto* stmt : {&prune_oldest_alerts_, &prune_orphan_reports_}) {
        if (step.status = stmt->run(); !step.status.ok())
            return step;
        step.deleted += static_cast<std::size_t>(sqlite3_changes(db_.handle()));
    }
    if (step.status = tx.commit(); !step.status.ok())
        return step;
    step.more = step.deleted > 0 && used_bytes() > max_bytes;
    return step;
}

HistoryStore::Deleted HistoryStore::delete_all()
{
    Deleted deleted;
    if (!db_.is_open()) {
        deleted.status = {SQLITE_MISUSE, "the history is not open"};
        return deleted;
    }
    SqlTransaction tx(db_);
    if (!tx.begun().ok()) {
        deleted.status = tx.begun();
        return deleted;
    }
    if (deleted.status = db_.exec("DELETE FROM reports"); !deleted.status.ok())
        return deleted;
    deleted.reports = static_cast<std::size_t>(sqlite3_changes(db_.handle()));
    if (deleted.status = db_.exec("DELETE FROM alerts"); !deleted.status.ok())
        return deleted;
    deleted.alerts = static_cast<std::size_t>(sqlite3_changes(db_.handle()));
    deleted.status = tx.commit();
    if (!deleted.status.ok())
        deleted.alerts = deleted.reports = 0;
    return deleted;
}

std::uint64_t HistoryStore::used_bytes()
{
    const auto pages = db_.query_int("PRAGMA page_count").value_or(0);
    const auto free_pages = db_.query_int("PRAGMA freelist_count").value_or(0);
    const auto page_size = db_.query_int("PRAGMA page_size").value_or(0);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(pages - free_pages, 0) * page_size);
}

bool HistoryStore::release_free_pages(int pages)
{
    const auto sql = "PRAGMA incremental_vacuum(" + std::to_string(pages) + ")";
    db_.exec(sql.c_str());
    return db_.query_int("PRAGMA freelist_count").value_or(0) > 0;
}
