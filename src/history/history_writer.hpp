#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/local_time.hpp"
#include "history/history_store.hpp"

struct HistorySettings
{
    std::filesystem::path file = HISTORY_FILE;
    // Alerts older than this many days go; 0 keeps no history at all (no file is opened).
    int days = 90;
    // The pages in use are kept below this; the oldest alerts go first.
    std::uint64_t max_bytes = 200ull * 1024 * 1024;
    // Waiting to be written, at most; beyond that a record is dropped (and counted).
    std::size_t queue_items = 50'000;
    std::size_t queue_bytes = 32u * 1024 * 1024;
    // Records written in one transaction, at most.
    std::size_t batch_items = 2'000;
    // Once woken, the writer gathers what arrives for this long before it writes: one wake-up
    // and one commit per batch, not per record, beside the request threads.
    std::chrono::milliseconds batch_delay{5};
    // Rows deleted in one transaction while pruning, so that a batch never waits long.
    std::size_t prune_chunk = 500;
    std::chrono::milliseconds prune_interval = std::chrono::hours(24);

    bool enabled() const { return days > 0; }
};

// Something the user should hear about the history, once.
struct HistoryProblem
{
    enum class Kind
    {
        NotOpened,  // no history this run; the next start tries again
        MovedAside, // a damaged file was moved aside; a new one is in use
        DiskFull,   // records are being lost until there is room
        WriteFailed,
        Behind,    // the queue was full: records were dropped
        Recovered, // writing again after DiskFull or WriteFailed
    };
    Kind kind = Kind::NotOpened;
    std::string text; // one console line
};

// The one writer of the alert history: request threads, the Telegram loop and the feedback
// monitor hand records over and never wait on the disk; a thread of its own opens the
// store, writes what has arrived in one transaction per batch, and prunes in small steps
// between batches (at start, then every prune_interval, and when the size limit is passed).
class HistoryWriter
{
public:
    // Writer thread; the text is ready for the console.
    using ProblemHook = std::function<void(const HistoryProblem&)>;

    HistoryWriter(HistorySettings settings, ProblemHook on_problem, WallClock clock = system_now);
    // Writes what was handed over, then stops (unbounded; see close for a bounded wait).
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Starts the thread, which opens the store; records handed over before it is open wait.
    // Nothing happens when the settings turn the history off.
    void start();

    // Any thread; never waits on the disk. False when the record is dropped: the queue is
    // full, the store could not be opened, or the writer has closed.
    bool add_alert(AlertRecord record);
    bool set_counts(AlertCounts counts);
    bool add_report(ReportRecord record);

    // Any thread: deletes every alert and report, those handed over before the call too,
    // after the records handed over before it are written; the ones handed over after it
    // are kept. `done` is called on the writer thread with the outcome. False, and `done`
    // is never called, when the history is not open or the queue is full.
    using DeletionDone = std::function<void(const HistoryStore::Deleted&)>;
    bool delete_all(DeletionDone done);

    // Waits until everything handed over before the call is written (or lost to a failure);
    // false when the time ran out.
    bool flush(std::chrono::milliseconds limit);
    // Flushes, stops taking records and closes the store; false when the time ran out (the
    // thread then finishes by itself, or ends with the process).
    bool close(std::chrono::milliseconds limit);

    // Waits until nothing is queued and no pruning is under way; false when the time ran
    // out. For tests and benchmarks.
    bool wait_idle(std::chrono::milliseconds limit);

    enum class State
    {
        Off, // not started, or turned off by the settings
        Opening,
        Open,
        Unavailable, // could not be opened: records are dropped
        Closed,
    };
    State state() const;
    // Waits until the store is open or could not be opened; false when the time ran out.
    bool wait_opened(std::chrono::milliseconds limit);
    // Why the store was not opened, or what was done to open it (a damaged file moved aside).
    std::optional<HistoryProblem> open_problem() const;

    struct Figures
    {
        std::uint64_t written = 0; // records committed
        std::uint64_t dropped = 0; // refused by a full queue or lost to a failed write
        std::uint64_t batches = 0;
        std::uint64_t pruned = 0; // rows deleted
    };
    Figures figures() const;

    const HistorySettings& settings() const { return settings_; }

private:
    struct Deletion
    {
        DeletionDone done;
    };
    using Work = std::variant<HistoryItem, Deletion>;

    bool hand_over(Work work, std::size_t bytes);
    void run();
    void write_batch(std::vector<HistoryItem>& batch, std::uint64_t last_seq);
    void delete_everything(const DeletionDone& done, std::uint64_t seq);
    // One step of pruning; false when there is nothing more to do for now.
    bool prune_step();
    void set_pruning(bool on);
    void report(HistoryProblem problem);

    const HistorySettings settings_;
    const ProblemHook on_problem_;
    const WallClock clock_;
    HistoryStore store_; // the writer thread's alone once started

    mutable std::mutex queue_mutex_;  // guards everything down to the thread
    std::condition_variable wake_;    // the writer: work or stop
    std::condition_variable written_; // flushers and openers: progress
    struct Queued
    {
        std::uint64_t seq;
        std::size_t bytes;
        Work work;
    };
    std::deque<Queued> queue_;
    std::size_t queued_bytes_ = 0;
    std::uint64_t handed_seq_ = 0;  // the last record handed over
    std::uint64_t settled_seq_ = 0; // every record up to it is written or lost
    State state_ = State::Off;
    bool stopping_ = false;
    bool finished_ = false;       // the thread has ended
    bool pruning_ = false;        // a copy of prune_ != None, for wait_idle
    bool writer_waiting_ = false; // idle, for work: only then does a hand-over wake it
    std::optional<HistoryProblem> open_problem_;
    Figures figures_;
    std::uint64_t refused_ = 0; // by a full queue
    std::thread thread_;

    // Writer thread only.
    enum class Prune
    {
        None,
        ByAge,
        BySize,
        FreePages,
    };
    Prune prune_ = Prune::None;
    std::chrono::steady_clock::time_point next_prune_{};
    std::chrono::steady_clock::time_point behind_reported_at_{};
    std::uint64_t refused_reported_ = 0;
    std::size_t written_since_size_check_ = 0;
    bool failing_ = false; // a write failed; the next good one says so
};

// Folds counts into an alert of the same batch, so that the alert is inserted whole.
void coalesce_history_batch(std::vector<HistoryItem>& batch);
