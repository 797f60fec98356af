#include "history/history_writer.hpp"

#include <sqlite3.h>
#include <unordered_map>

#include "base/paths.hpp"

namespace {

constexpr std::int64_t MS_PER_DAY = 24LL * 60 * 60 * 1000;
// A full queue is said at most this often, with the count since the last time.
constexpr auto BEHIND_REPORT_INTERVAL = std::chrono::minutes(1);
// How often, in records written, the size of the pages in use is looked at.
constexpr std::size_t SIZE_CHECK_EVERY = 1'000;
// Free pages given back to the disk per step.
constexpr int FREE_PAGES_PER_STEP = 256;

// The memory a queued record holds, roughly: its texts and a fixed part.
constexpr std::size_t RECORD_OVERHEAD = 256;

std::string file_name(const HistorySettings& settings)
{
    return path_to_utf8(settings.file.filename());
}

} // namespace

void coalesce_history_batch(std::vector<HistoryItem>& batch)
{
    std::unordered_map<std::string, std::size_t> alert_at;
    std::vector<HistoryItem> out;
    out.reserve(batch.size());
    for (auto& item : batch) {
        if (auto* alert = std::get_if<AlertRecord>(&item)) {
            alert_at[alert->signal_id] = out.size();
        } else if (auto* counts = std::get_if<AlertCounts>(&item)) {
            if (const auto it = alert_at.find(counts->signal_id); it != alert_at.end()) {
                auto& target = std::get<AlertRecord>(out[it->second]);
                if (counts->terminals)
                    target.terminals = counts->terminals;
                if (counts->relayed)
                    target.relayed = counts->relayed;
                if (counts->forwarded)
                    target.forwarded = counts->forwarded;
                continue;
            }
        }
        out.push_back(std::move(item));
    }
    batch = std::move(out);
}

HistoryWriter::HistoryWriter(HistorySettings settings, ProblemHook on_problem, WallClock clock)
    : settings_(std::move(settings))
    , on_problem_(std::move(on_problem))
    , clock_(std::move(clock))
{
}

HistoryWriter::~HistoryWriter()
{
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void HistoryWriter::start()
{
    if (!settings_.enabled())
        return;
    std::lock_guard lock(queue_mutex_);
    if (state_ != State::Off || stopping_)
        return;
    state_ = State::Opening;
    thread_ = std::thread([this] { run(); });
}

bool HistoryWriter::add_alert(AlertRecord record)
{
    const auto bytes = RECORD_OVERHEAD + record.raw_text.size() + record.sender.size() +
                       record.signal.close_comment.size() + record.signal.open_comment.size();
    return hand_over(std::move(record), bytes);
}

bool HistoryWriter::set_counts(AlertCounts counts)
{
    return hand_over(std::move(counts), RECORD_OVERHEAD);
}

bool HistoryWriter::add_report(ReportRecord record)
{
    const auto bytes =
        RECORD_OVERHEAD + record.short_message.size() + record.detail.size() + record.broker.size();
    return hand_over(std::move(record), bytes);
}

bool HistoryWriter::delete_all(DeletionDone done)
{
    return hand_over(Deletion{std::move(done)}, RECORD_OVERHEAD);
}

bool HistoryWriter::hand_over(Work work, std::size_t bytes)
{
    bool wake = false;
    {
        std::lock_guard lock(queue_mutex_);
        if (stopping_ || (state_ != State::Opening && state_ != State::Open))
            return false;
        if (queue_.size() >= settings_.queue_items ||
            queued_bytes_ + bytes > settings_.queue_bytes) {
            ++refused_;
            ++figures_.dropped;
            return false;
        }
        queue_.push_back({++handed_seq_, bytes, std::move(work)});
        queued_bytes_ += bytes;
        wake = writer_waiting_ || queue_.size() == settings_.batch_items;
    }
    if (wake)
        wake_.notify_one();
    return true;
}

bool HistoryWriter::flush(std::chrono::milliseconds limit)
{
    std::unique_lock lock(queue_mutex_);
    const auto target = handed_seq_;
    return written_.wait_for(lock, limit, [&] { return settled_seq_ >= target || finished_; });
}

bool HistoryWriter::close(std::chrono::milliseconds limit)
{
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
        if (!thread_.joinable())
            state_ = State::Closed;
    }
    wake_.notify_all();
    std::unique_lock lock(queue_mutex_);
    if (!thread_.joinable())
        return true;
    if (!written_.wait_for(lock, limit, [&] { return finished_; }))
        return false;
    lock.unlock();
    thread_.join();
    return true;
}

bool HistoryWriter::wait_idle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(queue_mutex_);
    return written_.wait_for(lock, limit, [&] {
        return finished_ || state_ == State::Off ||
               (state_ != State::Opening && queue_.empty() && settled_seq_ >= handed_seq_ &&
                !pruning_);
    });
}

HistoryWriter::State HistoryWriter::state() const
{
    std::lock_guard lock(queue_mutex_);
    return state_;
}

bool HistoryWriter::wait_opened(std::chrono::milliseconds limit)
{
    std::unique_lock lock(queue_mutex_);
    return written_.wait_for(lock, limit, [&] { return state_ != State::Opening; });
}

std::optional<HistoryProblem> HistoryWriter::open_problem() const
{
    std::lock_guard lock(queue_mutex_);
    return open_problem_;
}

HistoryWriter::Figures HistoryWriter::figures() const
{
    std::lock_guard lock(queue_mutex_);
    return figures_;
}

void HistoryWriter::report(HistoryProblem problem)
{
    if (on_problem_)
        on_problem_(problem);
}

void HistoryWriter::run()
{
    const auto result = store_.open(settings_.file, clock_());
    std::optional<HistoryProblem> problem;
    const auto name = file_name(settings_);
    if (!result.opened())
        problem = HistoryProblem{HistoryProblem::Kind::NotOpened,
                                 "⚠️ Alert history unavailable (" + name + ": " + result.error +
                                     "); alerts are still served and written to the terminals, "
                                     "and the next start tries again"};
    else if (result.outcome == HistoryStore::OpenOutcome::MovedAside)
        problem = HistoryProblem{HistoryProblem::Kind::MovedAside,
                                 "⚠️ Alert history " + name + " was damaged: moved aside as " +
                                     path_to_utf8(result.moved_aside.filename()) +
                                     "; a new history begins"};
    // Said before the state changes, so that whoever waits for the opening hears it first.
    if (problem) {
        {
            std::lock_guard lock(queue_mutex_);
            open_problem_ = problem;
        }
        report(*problem);
    }
    std::vector<DeletionDone> refused_deletions;
    {
        std::lock_guard lock(queue_mutex_);
        if (result.opened()) {
            state_ = stopping_ ? State::Closed : State::Open;
            pruning_ = true; // at start, always
        } else {
            state_ = State::Unavailable;
            for (auto& queued : queue_)
                if (auto* deletion = std::get_if<Deletion>(&queued.work))
                    refused_deletions.push_back(std::move(deletion->done));
                else
                    ++figures_.dropped;
            queue_.clear();
            queued_bytes_ = 0;
            settled_seq_ = handed_seq_;
        }
    }
    written_.notify_all();
    for (const auto& done : refused_deletions)
        if (done)
            done({{SQLITE_CANTOPEN, result.error}, 0, 0});

    if (result.opened()) {
        prune_ = Prune::ByAge;
        next_prune_ = std::chrono::steady_clock::now() + settings_.prune_interval;
        std::vector<HistoryItem> batch;
        for (;;) {
            std::uint64_t last_seq = 0;
            std::optional<Deletion> deletion;
            {
                std::unique_lock lock(queue_mutex_);
                if (prune_ == Prune::None) {
                    writer_waiting_ = true;
                    wake_.wait_until(lock, next_prune_,
                                     [&] { return !queue_.empty() || stopping_; });
                    writer_waiting_ = false;
                    if (!queue_.empty() && !stopping_ && settings_.batch_delay.count() > 0)
                        wake_.wait_for(lock, settings_.batch_delay, [&] {
                            return stopping_ || queue_.size() >= settings_.batch_items;
                        });
                }
                if (queue_.empty() && stopping_)
                    break;
                // A deletion goes alone, after the batch that was handed over before it.
                while (!queue_.empty() && batch.size() < settings_.batch_items) {
                    auto& front = queue_.front();
                    auto* asked = std::get_if<Deletion>(&front.work);
                    if (asked && !batch.empty())
                        break;
                    last_seq = front.seq;
                    queued_bytes_ -= front.bytes;
                    if (asked)
                        deletion = std::move(*asked);
                    else
                        batch.push_back(std::move(std::get<HistoryItem>(front.work)));
                    queue_.pop_front();
                    if (deletion)
                        break;
                }
            }
            if (!batch.empty())
                write_batch(batch, last_seq);
            else if (deletion)
                delete_everything(deletion->done, last_seq);
            if (prune_ == Prune::None && std::chrono::steady_clock::now() >= next_prune_) {
                prune_ = Prune::ByAge;
                next_prune_ = std::chrono::steady_clock::now() + settings_.prune_interval;
            }
            if (prune_ != Prune::None && !prune_step())
                prune_ = Prune::None;
            set_pruning(prune_ != Prune::None);
        }
        store_.close();
    }
    {
        std::lock_guard lock(queue_mutex_);
        if (state_ == State::Open)
            state_ = State::Closed;
        finished_ = true;
    }
    written_.notify_all();
}

void HistoryWriter::set_pruning(bool on)
{
    {
        std::lock_guard lock(queue_mutex_);
        if (pruning_ == on)
            return;
        pruning_ = on;
    }
    written_.notify_all();
}

void HistoryWriter::write_batch(std::vector<HistoryItem>& batch, std::uint64_t last_seq)
{
    const auto taken = batch.size();
    coalesce_history_batch(batch);
    const auto status = store_.write(batch);
    batch.clear();

    written_since_size_check_ += taken;
    if (status.ok() && prune_ == Prune::None && written_since_size_check_ >= SIZE_CHECK_EVERY) {
        written_since_size_check_ = 0;
        if (store_.used_bytes() > settings_.max_bytes)
            prune_ = Prune::BySize;
    }

    std::uint64_t refused_now = 0;
    {
        std::lock_guard lock(queue_mutex_);
        if (status.ok()) {
            figures_.written += taken;
            ++figures_.batches;
        } else {
            figures_.dropped += taken;
        }
        settled_seq_ = last_seq;
        pruning_ = prune_ != Prune::None;
        refused_now = refused_;
    }
    written_.notify_all();

    if (!status.ok() && !failing_) {
        failing_ = true;
        if (status.failure() == SqlFailure::Full)
            report({HistoryProblem::Kind::DiskFull,
                    "⚠️ Alert history: the disk is full; alerts are still served but not saved "
                    "until there is room"});
        else
            report({HistoryProblem::Kind::WriteFailed, "⚠️ Alert history: cannot write (" +
                                                           status.message +
                                                           "); alerts are still served"});
    } else if (status.ok() && failing_) {
        failing_ = false;
        report({HistoryProblem::Kind::Recovered, "✅ Alert history: saving again"});
    }

    const auto now = std::chrono::steady_clock::now();
    if (refused_now > refused_reported_ &&
        (refused_reported_ == 0 || now - behind_reported_at_ >= BEHIND_REPORT_INTERVAL)) {
        const auto n = refused_now - refused_reported_;
        refused_reported_ = refused_now;
        behind_reported_at_ = now;
        report({HistoryProblem::Kind::Behind,
                "⚠️ Alert history is behind: " + std::to_string(n) +
                    (n == 1 ? " record" : " records") + " not saved (alerts were still served)"});
    }
}

void HistoryWriter::delete_everything(const DeletionDone& done, std::uint64_t seq)
{
    const auto deleted = store_.delete_all();
    // The freed pages go back to the disk in small steps, as after pruning.
    if (deleted.status.ok())
        prune_ = Prune::FreePages;
    {
        std::lock_guard lock(queue_mutex_);
        settled_seq_ = seq;
        pruning_ = prune_ != Prune::None;
    }
    written_.notify_all();
    if (done)
        done(deleted);
}

bool HistoryWriter::prune_step()
{
    HistoryStore::PruneStep step;
    switch (prune_) {
    case Prune::None:
        return false;
    case Prune::ByAge: {
        const auto cutoff = epoch_milliseconds(clock_()) - settings_.days * MS_PER_DAY;
        step = store_.prune_older_than(cutoff, settings_.prune_chunk);
        if (!step.status.ok() || !step.more)
            prune_ = store_.used_bytes() > settings_.max_bytes ? Prune::BySize : Prune::FreePages;
        break;
    }
    case Prune::BySize:
        // Down to nine tenths, so that the next few batches do not start it again.
        step = store_.prune_to_size(settings_.max_bytes / 10 * 9, settings_.prune_chunk);
        if (!step.status.ok() || !step.more)
            prune_ = Prune::FreePages;
        break;
    case Prune::FreePages:
        return store_.release_free_pages(FREE_PAGES_PER_STEP);
    }
    if (step.deleted > 0) {
        std::lock_guard lock(queue_mutex_);
        figures_.pruned += step.deleted;
    }
    return true;
}
