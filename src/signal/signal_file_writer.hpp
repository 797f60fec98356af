#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/local_time.hpp"
#include "signal/parsed_signal.hpp"
#include "signal/signal_id.hpp"
#include "signal/signal_sink.hpp"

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

// The signal line: nine fields joined by "|".
std::string format_signal_line(const ParsedSignal& signal, const std::string& fallback_id);

// Writes the signal file for the Expert Advisors and removes old signal and feedback
// files at shutdown. Writes from request threads and the Telegram loop are serialised.
class SignalFileWriter : public SignalSink
{
public:
    SignalFileWriter(SignalFolders folders, const TerminalRegistry& terminals, ConsoleLog& console,
                     AppLogger& logger, WallClock clock = system_now);

    // Returns the number of terminal folders written; 0 when the line could not be
    // written at all. Never throws.
    int write_signal_v3(const ParsedSignal& signal) override;

    // The identifier for the next signal, whatever its source (webhook, scanner): never
    // one handed out before. Any thread.
    std::string next_signal_id() override { return ids_.next(); }

    // Removes signal and feedback files from every place they may lie; returns the count.
    int cleanup_signal_files();

    // The last clean-up at shutdown: removes the files like cleanup_signal_files and closes
    // the writer, so that every later write, whoever asks, writes nothing and returns 0.
    // A write in progress finishes first.
    int close_signal_files();

private:
    std::filesystem::path local_file(const char* name) const;
    int remove_signal_files(); // under files_mutex_
    // Replaces one signal file; warns when it had to be written in place.
    std::optional<std::string> replace_signal_file(const std::filesystem::path& file,
                                                   const std::string& bytes);
    void write_common_files(const std::filesystem::path& appdata, const std::string& bytes);

    SignalFolders folders_;
    const TerminalRegistry& terminals_;
    ConsoleLog& console_;
    AppLogger& logger_;
    SignalIdGenerator ids_;

    // guards the signal files on disk (one writer at a time), closed_ and wine_appdata_written_
    std::mutex files_mutex_;
    bool closed_ = false;
    // The Wine prefixes' roaming folders written to, cleaned at shutdown even when their
    // terminals are gone from the list by then.
    std::vector<std::string> wine_appdata_written_;
};
