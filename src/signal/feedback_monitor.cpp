#include "signal/feedback_monitor.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "shell/console_log.hpp"
#include "shell/paths.hpp"
#include "signal/file_io.hpp"
#include "signal/text_util.hpp"
#include "terminals/terminal_registry.hpp"

namespace fs = std::filesystem;

namespace {

std::string replace_all(std::string s, std::string_view from, std::string_view to)
{
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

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
    const auto upper = text::to_upper(status);
    FeedbackDisplay display;
    if (upper == "OK")
        display = {"✅", "fb_ok", "#10B981", {}};
    else if (upper == "PARTIAL")
        display = {"⚠️", "fb_partial", "#F59E0B", {}};
    else if (upper == "ERROR")
        display = {"❌", "fb_error", "#EF4444", {}};
    else if (upper == "REJECTED")
        display = {"🚫", "fb_rejected", "#7C3AED", {}};
    else
        display = {"❓", "fb_error", "#EF4444", {}};
    display.status_text = display.icon + " " + std::string(short_message);
    if (!account.empty())
        display.status_text += " [" + std::string(account) + "]";
    return display;
}

struct FeedbackMonitor::State
{
    State(SignalFolders f, const TerminalRegistry& t, ConsoleLog& c, ReportTaken taken, WallClock w)
        : folders(std::move(f))
        , terminals(t)
        , console(c)
        , on_taken(std::move(taken))
        , clock(std::move(w))
    {
    }

    SignalFolders folders;
    const TerminalRegistry& terminals;
    ConsoleLog& console;
    ReportTaken on_taken;
    WallClock clock;

    mutable std::mutex feedback_mutex; // guards feedback_details and taken_feedback_keys
    std::map<std::string, FeedbackRecord> feedback_details;
    std::set<std::string> taken_feedback_keys;

    std::mutex run_mutex; // guards feedback_monitor_running and stopping
    std::condition_variable wake;
    bool feedback_monitor_running = false;
    bool stopping = false;
    std::thread thread;

    std::vector<fs::path> paths() const;
    int check();
    bool take(const fs::path& file);
};

FeedbackMonitor::FeedbackMonitor(SignalFolders folders, const TerminalRegistry& terminals,
                                 ConsoleLog& console, ReportTaken on_taken, WallClock clock)
    : state_(std::make_shared<State>(std::move(folders), terminals, console, std::move(on_taken),
                                     std::move(clock)))
{
}

FeedbackMonitor::~FeedbackMonitor()
{
    {
        std::lock_guard lock(state_->run_mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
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
                lock.lock();
                state->wake.wait_for(lock, CYCLE_PAUSE, [&] { return state->stopping; });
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

std::optional<FeedbackRecord> FeedbackMonitor::feedback_details(const std::string& signal_id) const
{
    std::lock_guard lock(state_->feedback_mutex);
    const auto it = state_->feedback_details.find(signal_id);
    if (it == state_->feedback_details.end())
        return std::nullopt;
    return it->second;
}

void FeedbackMonitor::clear()
{
    std::lock_guard lock(state_->feedback_mutex);
    state_->feedback_details.clear();
    state_->taken_feedback_keys.clear();
}

std::vector<fs::path> FeedbackMonitor::State::paths() const
{
    std::vector<fs::path> out;
    if (const auto appdata = folders.appdata ? folders.appdata() : std::nullopt)
        out.push_back(*appdata / "MetaQuotes" / "Terminal" / "Common" / "Files" / FEEDBACK_FILE);
    for (const auto& terminal : *terminals.snapshot())
        if (terminal.files_path && !terminal.files_path->empty())
            out.push_back(path_from_utf8(*terminal.files_path) / FEEDBACK_FILE);
    return out;
}

int FeedbackMonitor::State::check()
{
    int taken = 0;
    try {
        for (const auto& file : paths()) {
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
    if (!fs::exists(file, ec))
        return false;
    const auto bytes = read_whole_file(file);
    if (!bytes)
        return false;
    auto record = parse_feedback(*bytes);
    if (!record)
        return false;
    {
        std::lock_guard lock(feedback_mutex);
        if (!taken_feedback_keys.insert(feedback_key(*record)).second)
            return false;
    }
    record->received_at = format_local(clock(), "%Y-%m-%d %H:%M:%S");
    {
        std::lock_guard lock(feedback_mutex);
        feedback_details[record->signal_id] = *record;
    }
    if (on_taken)
        on_taken(*record);
    console.log_message("📡 EA Feedback [" + record->status + "]: " + record->short_message +
                            " (Account: " + record->account + ")",
                        "FEEDBACK");
    return true;
}
