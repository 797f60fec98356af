#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/local_time.hpp"
#include "signal/signal_file_writer.hpp"

class ConsoleLog;
class TerminalRegistry;

// One report of the Expert Advisor, as kept for the detail window.
struct FeedbackRecord
{
    std::string signal_id;
    std::string status; // as written
    std::string short_message;
    std::string detail; // "[NL]" already turned into line breaks
    std::string ea_time;
    std::string account;
    std::string broker;
    std::string received_at; // local "YYYY-MM-DD HH:MM:SS"
};

// Parses the feedback file's bytes (ISO-8859-1); nothing when fewer than three fields.
// received_at is left empty.
std::optional<FeedbackRecord> parse_feedback(std::string_view latin1_bytes);

// The report's identity: "{signal id}_{account}". Each key is taken once.
std::string feedback_key(const FeedbackRecord& record);

// How the alerts table shows a status.
struct FeedbackDisplay
{
    std::string icon;
    std::string tag;         // "fb_ok", "fb_partial", "fb_error", "fb_rejected"
    std::string colour;      // "#RRGGBB"
    std::string status_text; // icon, short message and "[account]"
};

FeedbackDisplay feedback_display(std::string_view status, std::string_view short_message,
                                 std::string_view account);

// Watches the Expert Advisors' feedback files and hands every new report on once. A pass
// runs as soon as a watched folder's file is written, and at the latest every cycle_pause
// (for folders that cannot be watched). Runs on a thread of its own from
// start_feedback_monitor until the object goes.
class FeedbackMonitor
{
public:
    // Monitor thread; called once per report taken, after it is stored.
    using ReportTaken = std::function<void(const FeedbackRecord&)>;

    FeedbackMonitor(SignalFolders folders, const TerminalRegistry& terminals, ConsoleLog& console,
                    ReportTaken on_taken, WallClock clock = system_now,
                    std::chrono::milliseconds cycle_pause = CYCLE_PAUSE);
    // Stops the thread and waits for its current pass.
    ~FeedbackMonitor();
    FeedbackMonitor(const FeedbackMonitor&) = delete;
    FeedbackMonitor& operator=(const FeedbackMonitor&) = delete;

    // Any thread; only the first call starts the thread.
    void start_feedback_monitor();
    bool running() const;

    // The files to watch, in order: Common Files, the Common Files of every Wine prefix
    // with a terminal, then every terminal's Files folder.
    std::vector<std::filesystem::path> _get_feedback_paths() const;
    // One pass, which also brings the watched folders in line with the files; returns the
    // number of reports taken. Never throws.
    int _check_feedback_files();

    // The last report taken for a signal. Any thread.
    std::optional<FeedbackRecord> feedback_details(const std::string& signal_id) const;
    // Forgets every report and key (the alerts log's Clear). Any thread.
    void clear();
    // Without a window nothing clears: keep at most this many reports and keys, the newest,
    // sparing the key of a report still lying in a watched file (or it would be taken
    // again). 0, the default, keeps everything. Any thread.
    void keep_newest(std::size_t reports);
    static constexpr std::size_t HEADLESS_KEEP = 10'000;

    static constexpr std::chrono::milliseconds CYCLE_PAUSE{500};
    // Folders watched for changes now. Any thread.
    std::size_t watched_folders() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
