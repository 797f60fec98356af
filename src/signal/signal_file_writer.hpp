#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/batch_pool.hpp"
#include "base/file_releaser.hpp"
#include "base/local_time.hpp"
#include "base/take_turns.hpp"
#include "signal/parsed_signal.hpp"
#include "signal/signal_id.hpp"
#include "signal/signal_sink.hpp"
#include "signal/slow_disk_policy.hpp"

class AppLogger;
class ConsoleLog;
class TerminalRegistry;

inline constexpr const char* SIGNAL_FILE = "mt_signal.txt";
inline constexpr const char* FEEDBACK_FILE = "mt_feedback.txt";

// Where the signal files go besides the terminals' own folders.
struct SignalFolders
{
    // Folder of the local copy; empty means the process's working directory.
    std::filesystem::path working_dir;
    // The APPDATA folder, asked at every write; nothing when unset.
    std::function<std::optional<std::filesystem::path>()> appdata;
};

SignalFolders process_signal_folders();

// How the files of one signal are spread over threads.
struct ParallelWrites
{
    std::size_t threads = 5; // beside the caller; more files wait for a free thread
    // From how long a wait for the system a signal counts as slow (SlowDiskPolicy); zero:
    // the threads are always used.
    std::chrono::microseconds from = SlowDiskPolicy::SLOW_FROM;
};

// The signal line: nine fields joined by "|".
std::string format_signal_line(const ParsedSignal& signal, const std::string& fallback_id);

// Writes the signal file for the Expert Advisors and removes old signal and feedback
// files at shutdown. Signals from request threads and the Telegram loop go one at a time,
// so that every file ends with the same, last signal; the files of one signal are written
// side by side on a small pool, and replaced files let go on a releaser, when its
// SlowDiskPolicy finds the disk slow.
class SignalFileWriter : public SignalSink
{
public:
    SignalFileWriter(SignalFolders folders, const TerminalRegistry& terminals, ConsoleLog& console,
                     AppLogger& logger, WallClock clock = system_now, ParallelWrites parallel = {});

    // Returns the number of terminal folders written; 0 when the line could not be
    // written at all. Never throws.
    int write_signal_v3(const ParsedSignal& signal) override;

    // Whether the last signals went one file after another, each quickly: see
    // SlowDiskPolicy::writes_quick. Any thread.
    bool writes_quick() const { return disk_policy_.writes_quick(); }

    // The identifier for the next signal, whatever its source (webhook, scanner): never
    // one handed out before. Any thread.
    std::string next_signal_id() override { return ids_.next(); }

    // Removes signal and feedback files from every place they may lie, and the temporaries
    // of a write cut short; returns the count.
    int cleanup_signal_files();
    // At start: only the temporaries that a killed process left ("mt_signal.txt.<hex>.tmp").
    int remove_stale_temporaries();

    // The last clean-up at shutdown: removes the files like cleanup_signal_files and closes
    // the writer, so that every later write, whoever asks, writes nothing and returns 0.
    // A write in progress finishes first.
    int close_signal_files();

private:
    struct Target;
    struct Outcome;

    std::filesystem::path local_file(const char* name) const;
    // Every file of one signal in the order of its records: the local copy, Common Files,
    // the Wine prefixes' Common Files, the terminals.
    std::vector<Target> targets_of() const;
    // Writes the local copy, then, when it is in place, every other target. Under
    // files_mutex_.
    std::vector<Outcome> write_targets(const std::vector<Target>& targets,
                                       const std::string& bytes);
    Outcome write_target(const Target& target, bool folder_known, bool hold_old,
                         const std::string& bytes);
    // The console and log records of a signal, made after the writes; returns the count.
    int report(const std::vector<Target>& targets, const std::vector<Outcome>& outcomes,
               const std::string& line);
    int remove_signal_files(); // under files_mutex_
    // Signal and feedback files, or only our temporaries, of every place; under files_mutex_.
    int remove_in_every_place(bool temporaries_only);

    SignalFolders folders_;
    const TerminalRegistry& terminals_;
    ConsoleLog& console_;
    AppLogger& logger_;
    SignalIdGenerator ids_;
    std::string local_shown_; // the local copy's absolute name, for its record

    // guards the signal files on disk (one signal at a time), closed_, known_folders_,
    // wine_appdata_written_ and the disk policy's decisions
    std::mutex files_mutex_;
    bool closed_ = false;
    // Folders made or found before: not looked at again until a write in them fails.
    std::set<std::filesystem::path> known_folders_;
    // The Wine prefixes' roaming folders written to, cleaned at shutdown even when their
    // terminals are gone from the list by then.
    std::vector<std::string> wine_appdata_written_;

    SlowDiskPolicy disk_policy_; // asked and told under files_mutex_
    BatchPool pool_;
    FileReleaser releaser_;
    TakeTurns turns_; // callers write one at a time, in the order they came
};
