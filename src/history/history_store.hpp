#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "history/history_record.hpp"
#include "history/sqlite_db.hpp"
#include "history/store_lock.hpp"

inline constexpr const char* HISTORY_FILE = "velquor_history.sqlite3";

// What the writer hands the store, in the order it was handed over.
using HistoryItem = std::variant<AlertRecord, AlertCounts, ReportRecord>;

// The alert history's SQL: the file, its schema and migrations, and every write. One
// thread uses it (the writer's); readers open their own connection (HistoryQuery).
class HistoryStore
{
public:
    // The schema this build writes; PRAGMA user_version holds the file's.
    static constexpr int SCHEMA_VERSION = 1;

    enum class OpenOutcome
    {
        Opened,
        MovedAside, // the file was damaged: moved aside, and a new one opened
        Damaged,    // damaged, and it could not be moved aside
        Locked,     // another Velquor writes it
        Newer,      // written by a newer Velquor, whose schema this one does not know
        Full,       // no room to create or change it
        Failed,
    };
    struct OpenResult
    {
        OpenOutcome outcome = OpenOutcome::Failed;
        std::string error;                 // why, when not opened
        std::filesystem::path moved_aside; // where a damaged file went
        bool opened() const
        {
            return outcome == OpenOutcome::Opened || outcome == OpenOutcome::MovedAside;
        }
    };

    HistoryStore() = default;
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Opens (or creates) the file, migrates it to SCHEMA_VERSION and checks it. A damaged
    // file is moved aside as "<name>.corrupt-<YYYYMMDD-HHMMSS>" (with its -wal and -shm),
    // never deleted, and a new one is started. `now` names the aside file.
    OpenResult open(const std::filesystem::path& file,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    bool is_open() const { return db_.is_open(); }
    void close();

    // Every item in one transaction, in order; all or nothing.
    SqlStatus write(const std::vector<HistoryItem>& items);

    // One small delete: at most `chunk` alerts, then as many reports, received before the
    // cutoff. `more` when there may be more to delete.
    struct PruneStep
    {
        SqlStatus status;
        std::size_t deleted = 0;
        bool more = false;
    };
    PruneStep prune_older_than(std::int64_t cutoff_ms, std::size_t chunk);
    // The oldest alerts (and the reports older than every alert left) while the pages in
    // use exceed max_bytes.
    PruneStep prune_to_size(std::uint64_t max_bytes, std::size_t chunk);
    // Every alert and report, in one transaction (the user's "Delete history").
    struct Deleted
    {
        SqlStatus status;
        std::size_t alerts = 0;
        std::size_t reports = 0;
    };
    Deleted delete_all();
    // Bytes of the pages in use (free pages not counted).
    std::uint64_t used_bytes();
    // Gives up to `pages` free pages back to the file system; true when some are left.
    bool release_free_pages(int pages);

private:
    OpenResult try_open(const std::filesystem::path& file);
    void close_statements();
    SqlStatus migrate(std::int64_t from_version);
    SqlStatus prepare();
    SqlStatus write_one(const HistoryItem& item);

    StoreLock lock_;
    SqliteDb db_;
    SqlStatement insert_alert_;
    SqlStatement update_counts_;
    SqlStatement insert_report_;
    SqlStatement prune_alerts_by_age_;
    SqlStatement prune_reports_by_age_;
    SqlStatement prune_oldest_alerts_;
    SqlStatement prune_orphan_reports_;
};

// The lock file beside the store.
std::filesystem::path history_lock_file(const std::filesystem::path& store);
