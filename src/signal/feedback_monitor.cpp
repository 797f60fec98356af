#include "signal/feedback_monitor.hpp"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/console_log.hpp"
#include "base/file_change_watch.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "signal/alert_row.hpp"
#include "terminals/terminal_registry.hpp"

namespace fs = std::filesystem;

namespace {

std::string replace_all(std::string s, std::string_view from, std::string_view to)
{
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Entries in the order they were last stored, so that the oldest can go first.
template <class Value> class StoredInOrder
{
public:
    // Stores or replaces; either way the entry becomes the newest.
    void put(const std::string& key, Value value)
    {
        if (const auto it = items_.find(key); it != items_.end()) {
            order_.splice(order_.end(), order_, it->second.first);
            it->second.second = std::move(value);
            return;
        }
        order_.push_back(key);
        items_.emplace(key, std::make_pair(std::prev(order_.end()), std::move(value)));
    }
    const Value* find(const std::string& key) const
    {
        const auto it = items_.find(key);
        return it == items_.end() ? nullptr : &it->second.second;
    }
    bool contains(const std::string& key) const { return items_.count(key) > 0; }
    void clear()
    {
        items_.clear();
        order_.clear();
    }
    // Drops the oldest entries until at most `limit` are left, passing over those that
    // `spare` names.
    template <class Spare> void trim(std::size_t limit, Spare spare)
    {
        for (auto it = order_.begin(); items_.size() > limit && it != order_.end();) {
            if (spare(*it)) {
                ++it;
                continue;
            }
            items_.erase(*it);
            it = order_.erase(it);
        }
    }

private:
    std::list<std::string> order_;
    std::unordered_map<std::string, std::pair<std::list<std::string>::iterator, Value>> items_;
};

} // namespace

std::optional<FeedbackRecord> parse_feedback(std::string_view latin1_bytes)
{
    const auto content = text::latin1_to_utf8(latin1_bytes);
    const auto whole = text::trim(content);
    if (whole.empty())
        return std::nullopt;
    const auto pieces = text::split(whole, '\t');
    if (pieces.size() < 3)
        return std::nullopt;
    const auto field = [&](std::size_t i) {
        return i < pieces.size() ? std::string(text::trim(pieces[i])) : std::string();
    };
    FeedbackRecord record;
    record.signal_id = field(0);
    record.status = field(1);
    record.short_message = field(2);
    record.detail = replace_all(pieces.size() > 3 ? field(3) : record.short_message, "[NL]", "\n");
    record.ea_time = field(4);
    record.account = field(5);
    record.broker = field(6);
    return record;
}

std::string feedback_key(const FeedbackRecord& record)
{
    return record.signal_id + "_" + record.account;
}

FeedbackDisplay feedback_display(std::string_view status, std::string_view short_message,
                                 std::string_view account)
{
    const auto outcome = outcome_of_report(status);
    FeedbackDisplay display;
    switch (outcome) {
    case AlertOutcome::Filled:
        display = {"✅", "fb_ok", "#10B981", {}};
        break;
    case AlertOutcome::Partial:
        display = {"⚠️", "fb_partial", "#F59E0B", {}};
        break;
    case AlertOutcome::Error:
        display = {"❌", "fb_error", "#EF4444", {}};
        break;
    case AlertOutcome::Rejected:
        display = {"🚫", "fb_rejected", "#7C3AED", {}};
        break;
    default:
        display = {"❓", "fb_error", "#EF4444", {}};
        break;
    }
    // The outcome in words first: a narrow cell still answers whether it traded.
    display.status_text = status_cell_text(outcome, short_message, account);
    return display;
}

struct FeedbackMonitor::State
{
    State(SignalFolders f, const TerminalRegistry& t, ConsoleLog& c, ReportTaken taken, WallClock w,
          std::chrono::milliseconds pause)
        : folders(std::move(f))
        , terminals(t)
        , console(c)
        , on_taken(std::move(taken))
        , clock(std::move(w))
        , cycle_pause(pause)
    {
    }

    SignalFolders folders;
    const TerminalRegistry& terminals;
    ConsoleLog& console;
    ReportTaken on_taken;
    WallClock clock;
    const std::chrono::milliseconds cycle_pause;
    // Ends a pause as soon as a watched folder's feedback file is written; the pause
    // itself stays for folders that cannot be watched.
    FileChangeWatch change{FEEDBACK_FILE};

    mutable std::mutex feedback_mutex; // guards the four members below
    StoredInOrder<FeedbackRecord> feedback_details;
    StoredInOrder<bool> taken_feedback_keys;
    // The key of the report each watched file held when last read; kept for files no longer
    // watched too (one per folder), since a terminal may come back with its old report.
    std::map<fs::path, std::string> key_in_file;
    std::size_t keep_newest = 0; // 0: no bound

    std::mutex run_mutex; // guards feedback_monitor_running and stopping
    bool feedback_monitor_running = false;
    bool stopping = false;
    std::thread thread;

    std::vector<fs::path> paths() const;
    int check();
    bool take(const fs::path& file);
    void trim(); // under feedback_mutex
    void forget_file(const fs::path& file);
};

FeedbackMonitor::FeedbackMonitor(SignalFolders folders, const TerminalRegistry& terminals,
                                 ConsoleLog& console, ReportTaken on_taken, WallClock clock,
                                 std::chrono::milliseconds cycle_pause)
    : state_(std::make_shared<State>(std::move(folders), terminals, console, std::move(on_taken),
                                     std::move(clock), cycle_pause))
{
}

FeedbackMonitor::~FeedbackMonitor()
{
    {
        std::lock_guard lock(state_->run_mutex);
        state_->stopping = true;
    }
    state_->change.wake();
    if (state_->thread.joinable())
        state_->thread.join();
}

void FeedbackMonitor::start_feedback_monitor()
{
    {
        std::lock_guard lock(state_->run_mutex);
        if (state_->feedback_monitor_running || state_->stopping)
            return;
        state_->feedback_monitor_running = true;
        state_->thread = std::thread([state = state_.get()] {
            std::unique_lock lock(state->run_mutex);
            while (!state->stopping) {
                lock.unlock();
                state->check();
                state->change.wait(state->cycle_pause);
                lock.lock();
            }
        });
    }
    state_->console.log_message("📡 EA Feedback monitor started", "INFO");
}

bool FeedbackMonitor::running() const
{
    std::lock_guard lock(state_->run_mutex);
    return state_->feedback_monitor_running;
}

std::vector<fs::path> FeedbackMonitor::_get_feedback_paths() const { return state_->paths(); }

int FeedbackMonitor::_check_feedback_files() { return state_->check(); }

std::size_t FeedbackMonitor::watched_folders() const { return state_->change.watched(); }

std::optional<FeedbackRecord> FeedbackMonitor::feedback_details(const std::string& signal_id) const
{
    std::lock_guard lock(state_->feedback_mutex);
    if (const auto* record = state_->feedback_details.find(signal_id))
        return *record;
    return std::nullopt;
}

void FeedbackMonitor::clear()
{
    std::lock_guard lock(state_->feedback_mutex);
    state_->feedback_details.clear();
    state_->taken_feedback_keys.clear();
}

void FeedbackMonitor::keep_newest(std::size_t reports)
{
    std::lock_guard lock(state_->feedback_mutex);
    state_->keep_newest = reports;
    state_->trim();
}

void FeedbackMonitor::State::trim()
{
    if (keep_newest == 0)
        return;
    feedback_details.trim(keep_newest, [](const std::string&) { return false; });
    taken_feedback_keys.trim(keep_newest, [this](const std::string& key) {
        for (const auto& [file, held] : key_in_file)
            if (held == key)
                return true;
        return false;
    });
}

void FeedbackMonitor::State::forget_file(const fs::path& file)
{
    std::lock_guard lock(feedback_mutex);
    key_in_file.erase(file);
}

std::vector<fs::path> FeedbackMonitor::State::paths() const
{
    const auto common_files = [](const fs::path& appdata) {
        return appdata / "MetaQuotes" / "Terminal" / "Common" / "Files" / FEEDBACK_FILE;
    };
    std::vector<fs::path> out;
    if (const auto appdata = folders.appdata ? folders.appdata() : std::nullopt)
        out.push_back(common_files(*appdata));
    const auto terminals_now = terminals.snapshot();
    // The EA of a terminal that Wine runs writes to its prefix's Common Files, where its
    // signals went.
    for (const auto& terminal : *terminals_now) {
        if (!terminal.wine_appdata || terminal.wine_appdata->empty())
            continue;
        const auto file = common_files(path_from_utf8(*terminal.wine_appdata));
        if (std::find(out.begin(), out.end(), file) == out.end())
            out.push_back(file);
    }
    for (const auto& terminal : *terminals_now)
        if (terminal.files_path && !terminal.files_path->empty())
            out.push_back(path_from_utf8(*terminal.files_path) / FEEDBACK_FILE);
    return out;
}

int FeedbackMonitor::State::check()
{
    int taken = 0;
    try {
        const auto files = paths();
        std::vector<fs::path> folders_now;
        for (const auto& file : files)
            folders_now.push_back(file.parent_path());
        change.watch(folders_now);
        for (const auto& file : files) {
            try {
                taken += take(file) ? 1 : 0;
            } catch (...) {
                // One unreadable or vanishing file never holds up the others.
            }
        }
    } catch (...) {
    }
    return taken;
}

bool FeedbackMonitor::State::take(const fs::path& file)
{
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        if (!ec)
            forget_file(file);
        return false;
    }
    const auto bytes = read_whole_file(file);
    if (!bytes)
        return false; // unreadable for now: what it held is still held
    auto record = parse_feedback(*bytes);
    if (!record) {
        forget_file(file);
        return false;
    }
    {
        const auto key = feedback_key(*record);
        std::lock_guard lock(feedback_mutex);
        key_in_file[file] = key;
        if (taken_feedback_keys.contains(key))
            return false;
        taken_feedback_keys.put(key, true);
        trim();
    }
    record->received_at = format_local(clock(), "%Y-%m-%d %H:%M:%S");
    {
        std::lock_guard lock(feedback_mutex);
        feedback_details.put(record->signal_id, *record);
        trim();
    }
    if (on_taken)
        on_taken(*record);
    console.log_message("📡 EA Feedback [" + text::escape_outside(record->status) +
                            "]: " + text::escape_outside(record->short_message) +
                            " (Account: " + text::escape_outside(record->account) + ")",
                        "FEEDBACK");
    return true;
}
